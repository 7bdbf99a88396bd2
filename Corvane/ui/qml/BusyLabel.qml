import QtQuick
import Corvane.UI

// A button's label with the small progress indicator before it while busy, centred in the
// width the button gives.
Item {
    id: root
    property string text: ""
    property bool busy: false
    property color color: Colors.textPrimary
    property font font: Look.font("Inter Tight", 14, 600)
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Spinner {
            visible: root.busy
            color: root.color
            size: 12
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text
            textFormat: Text.PlainText
            color: root.color
            font: root.font
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
