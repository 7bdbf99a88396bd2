import QtQuick
import Corvane.UI

// The simple settings' small outlined button: a label colour and an outline colour, dimmed
// when disabled.
ButtonBase {
    id: control
    opacity: enabled ? 1 : 0.45
    property color color: Colors.textPrimary
    property color border: Colors.alpha(Colors.textPrimary, 0.2)
    property bool busy: false
    leftPadding: 14
    rightPadding: 14
    implicitHeight: Math.max(34, contentItem.implicitHeight)
    contentItem: BusyLabel {
        text: control.text
        busy: control.busy
        color: control.color
        font: Look.font("Inter Tight", 13, 400)
    }
    background: Rectangle {
        radius: 9
        color: control.down ? Colors.alpha(Colors.textPrimary, 0.08) : "transparent"
        border.width: 1
        border.color: control.border
    }
}
