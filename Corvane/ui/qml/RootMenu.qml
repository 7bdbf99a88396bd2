import QtQuick
import Corvane.UI

// The menu-bar panel's content: the expert panel or the simple one, by the expertMode
// default (live: a change from any window switches at once).
Item {
    id: root
    property bool expert: false
    implicitWidth: 380
    implicitHeight: panel.item ? panel.item.implicitHeight : 0
    width: implicitWidth
    Loader {
        id: panel
        width: root.width
        source: root.expert ? "MenuContent.qml" : "SimpleMenu.qml"
    }
}
