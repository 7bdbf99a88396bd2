import QtQuick
import Corvane.UI

// The big secondary button: an outline, tinted while pressed, dimmed when disabled.
ButtonBase {
    id: control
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
        color: Colors.textPrimary
        font: Look.font("Inter Tight", 14, 400)
    }
    background: Rectangle {
        radius: 8
        color: control.down ? Colors.alpha(Colors.textPrimary, 0.08) : "transparent"
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.25)
    }
}
