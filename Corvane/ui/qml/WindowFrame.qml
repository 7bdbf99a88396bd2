import QtQuick
import QtQuick.Window
import Corvane.UI

// Every window of the app: a dark background hosting one view. The window manager sets
// the view, the width and, for fitted windows, the height from the view's own.
Window {
    id: win
    property url view
    property var viewProperties: ({})
    property bool resizableWindow: false
    readonly property real contentHeight: loader.item ? loader.item.implicitHeight : 0
    color: Colors.bgWindow
    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: setSource(win.view, win.viewProperties)
    }
}
