import QtQuick
import QtQuick.Window
import Corvane.UI

// The menu-bar panel: a frameless window under the status icon hosting RootMenu.
Window {
    id: win
    property bool expert: false
    flags: Qt.FramelessWindowHint | Qt.Tool
    width: 380
    height: Math.max(menu.implicitHeight, 1)
    color: Colors.bgRaised
    RootMenu {
        id: menu
        expert: win.expert
    }
}
