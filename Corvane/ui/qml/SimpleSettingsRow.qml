import QtQuick
import QtQuick.Layouts
import Corvane.UI

// A status row of the simple settings: a dot, a title over a detail, and the row's button
// (its children) at the trailing edge; on a stroke-filled card.
Rectangle {
    id: root
    property color dotColor: Colors.textMuted
    property string title: ""
    property string detail: ""
    default property alias buttons: trailing.data
    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Colors.stroke
    RowLayout {
        id: row
        x: 16
        y: 14
        width: parent.width - 32
        spacing: 12
        Dot {
            color: root.dotColor
            size: 10
            Layout.preferredWidth: 10
            Layout.preferredHeight: 10
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 2
            Text {
                objectName: root.objectName + "Title"
                Layout.fillWidth: true
                text: Typography.french(root.title)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 15, 600)
            }
            Text {
                objectName: root.objectName + "Detail"
                Layout.fillWidth: true
                text: Typography.french(root.detail)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textMuted
                font: Look.font("Inter Tight", 13, 400)
            }
        }
        Item { Layout.minimumWidth: 8 }
        Row {
            id: trailing
        }
    }
}
