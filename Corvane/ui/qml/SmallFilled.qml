import QtQuick
import Corvane.UI

// The small filled button of the finding cards: a label on a coloured surface, dimmed while
// pressed and when disabled. No hover look of its own.
ButtonBase {
    id: control
    opacity: enabled ? 1 : 0.45
    property color fill: Colors.textPrimary
    leftPadding: 14
    rightPadding: 14
    implicitHeight: Math.max(34, contentItem.implicitHeight)
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Colors.bgDeepest
        font: Look.font("Inter Tight", 13, 600)
    }
    background: Rectangle {
        radius: 9
        color: Colors.alpha(control.fill, control.down ? 0.8 : 1)
    }
}
