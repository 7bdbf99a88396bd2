import QtQuick
import Corvane.UI

// A window whose view is not built yet: its title only.
Item {
    property string title: ""
    implicitHeight: 200
    Text {
        anchors.centerIn: parent
        text: parent.title
        textFormat: Text.PlainText
        color: Colors.textMuted
        font: Look.font("Inter Tight", 13, 400)
    }
}
