import QtQuick
import Corvane.UI

// A window's own title band: 38 points on bgRaised with a hairline along the bottom.
Rectangle {
    id: root
    property string text: ""
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 38
    color: Colors.bgRaised
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 24)
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        text: root.text
        textFormat: Text.PlainText
        font: Look.font("Inter Tight", 13, 400)
        color: Colors.textMuted
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Colors.alpha(Colors.textPrimary, 0.08)
    }
}
