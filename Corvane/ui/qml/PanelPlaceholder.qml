import QtQuick
import Corvane.UI

// A panel whose content is not built yet: the tile and its name.
Rectangle {
    id: root
    property string title: ""
    implicitWidth: 380
    implicitHeight: 72
    color: Colors.bgRaised
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        LogoTile { size: 28; radius: 7 }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font: Look.font("Inter Tight", 14, 600)
        }
    }
}
