import QtQuick
import QtQuick.Window
import Corvane.UI

// The menu-bar panel: a frameless window by the status icon hosting RootMenu, whose panel
// follows the expertMode default live.
Window {
    id: win
    flags: Qt.FramelessWindowHint | Qt.Tool
    width: 380
    height: Math.max(menu.implicitHeight, 1)
    color: Colors.bgRaised
    RootMenu {
        id: menu
        expert: App.prefs ? App.prefs.expertMode : false
    }
}
