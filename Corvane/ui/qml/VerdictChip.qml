import QtQuick
import Corvane.UI

// A coloured outlined label (a verdict, a finding's urgency) that keeps its ideal size.
Item {
    id: root
    property string text: ""
    property color color: Colors.textMuted
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: Colors.alpha(root.color, 0.45)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        color: root.color
        font: Look.font("Inter Tight", 12.5, 600)
    }
}
