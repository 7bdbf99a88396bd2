import QtQuick
import Corvane.UI

// An error text in redSoft, wrapped; nothing at all (no room taken) when the text is
// absent. An empty text is still placed.
Item {
    id: root
    property var text: undefined   // a text, or undefined/null: absent
    readonly property bool present: text !== undefined && text !== null
    visible: present
    implicitWidth: present ? label.implicitWidth : 0
    implicitHeight: present ? label.implicitHeight : 0
    Text {
        id: label
        width: root.width > 0 ? root.width : implicitWidth
        text: Typography.french(root.present ? String(root.text) : "")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Colors.redSoft
        font: Look.font("Inter Tight", 12.5, 400)
    }
}
