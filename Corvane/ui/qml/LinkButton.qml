import QtQuick
import Corvane.UI

// A text-only button, dimmed while pressed.
ButtonBase {
    id: control
    property color color: Colors.textSecondary
    property real size: 12.5
    padding: 4
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: Colors.alpha(control.color, control.down ? 0.7 : 1)
        font: Look.font("Inter Tight", control.size, 500)
    }
    background: Item {}
}
