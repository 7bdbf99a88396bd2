import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Corvane.UI

// Every window of the app: a dark background hosting one view. The window manager sets
// the view, the width and, for fitted windows, the height from the view's own. A fitted
// window is never taller than its screen's free area: what does not fit scrolls.
Window {
    id: win
    property url view
    property var viewProperties: ({})
    property bool resizableWindow: false
    property bool fitted: false
    readonly property real contentHeight: loader.item ? loader.item.implicitHeight : 0
    readonly property bool scrolls: flick.interactive
    color: Colors.bgWindow
    Flickable {
        id: flick
        objectName: "windowScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: loader.height
        interactive: win.fitted && Math.ceil(win.contentHeight) > height
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            active: flick.interactive
        }
        Loader {
            id: loader
            width: flick.width
            height: win.fitted ? Math.max(Math.ceil(win.contentHeight), flick.height) : flick.height
            Component.onCompleted: setSource(win.view, win.viewProperties)
        }
    }
}
