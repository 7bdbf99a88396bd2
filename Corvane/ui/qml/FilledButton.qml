import QtQuick
import Corvane.UI

// The big primary button: a filled rounded face, dimmed while pressed and when disabled.
ButtonBase {
    id: control
    property color fill: Colors.green
    property color textColor: "#000000"
    leftPadding: 18
    rightPadding: 18
    topPadding: 0
    bottomPadding: 0
    implicitHeight: Math.max(44, contentItem.implicitHeight)
    opacity: enabled ? 1 : 0.45
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.textColor
        font: Look.font("Inter Tight", 14, 600)
    }
    background: Rectangle {
        radius: 8
        color: Colors.alpha(control.fill, control.down ? 0.8 : 1)
    }
}
