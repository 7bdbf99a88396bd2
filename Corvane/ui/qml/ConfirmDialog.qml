import QtQuick
import Corvane.UI

// A confirmation over the window: title, message, the action and "Annuler". Either button
// closes it.
Rectangle {
    id: root
    property string title: ""
    property string message: ""
    property string actionLabel: ""
    property bool destructive: false
    signal accepted()
    signal closed()
    color: Colors.alpha(Colors.bgDeepest, 0.7)
    MouseArea { anchors.fill: parent }   // keeps clicks off the window below
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(360, root.width - 40)
        height: body.implicitHeight + 40
        radius: 12
        color: Colors.bgRaised
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.14)
        Column {
            id: body
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 10
            Text {
                width: parent.width
                text: Typography.french(root.title)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 14, 600)
            }
            Text {
                width: parent.width
                text: Typography.french(root.message)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 12.5, 400)
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                topPadding: 6
                SmallButton {
                    objectName: "cancelButton"
                    text: qsTranslate("Corvane", "Annuler")
                    onClicked: root.closed()
                }
                SmallButton {
                    objectName: "confirmButton"
                    text: root.actionLabel
                    color: root.destructive ? Colors.redSoft : Colors.textPrimary
                    onClicked: { root.closed(); root.accepted() }
                }
            }
        }
    }
}
