import QtQuick
import Corvane.UI

// The compact button of rows and cards, dimmed like the big ones when disabled.
ButtonBase {
    id: control
    opacity: enabled ? 1 : 0.45
    property color color: Colors.textPrimary
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.color
        font: Look.font("Inter Tight", 12.5, 500)
    }
    background: Rectangle {
        radius: 6
        color: Colors.alpha(Colors.textPrimary, control.down ? 0.10 : 0.05)
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.16)
    }
}
