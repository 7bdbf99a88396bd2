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
    // A fitted window follows its view's height once shown (the manager sizes it first).
    property bool fitted: false
    onContentHeightChanged: {
        if (!fitted || !visible || contentHeight <= 100) return
        var h = Math.ceil(contentHeight)
        minimumHeight = 0
        maximumHeight = 16777215
        height = h
        minimumHeight = h
        maximumHeight = h
    }
    color: Colors.bgWindow
    Loader {
        id: loader
        anchors.fill: parent
        Component.onCompleted: setSource(win.view, win.viewProperties)
    }
}
