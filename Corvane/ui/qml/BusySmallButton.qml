import QtQuick
import Corvane.UI

// The compact button whose label starts with a mini spinner while something runs.
SmallButton {
    id: control
    property bool spinning: false
    contentItem: Row {
        spacing: 6
        Spinner {
            visible: control.spinning
            size: 10
            color: control.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            textFormat: Text.PlainText
            color: control.color
            font: Look.font("Inter Tight", 12.5, 500)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
