import QtQuick
import Corvane.UI

// A section of the expert settings: its label in capitals, then its framed card.
Column {
    id: root
    property string label: ""
    default property alias content: inner.data
    spacing: 8
    SectionLabel { text: root.label }
    Rectangle {
        width: root.width
        height: inner.implicitHeight + 28
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.10)
        Column {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 8
        }
    }
}
