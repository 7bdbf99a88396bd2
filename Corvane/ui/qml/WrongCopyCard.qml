import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The card of both panels that says this copy of the app is not the one in /Applications,
// and opens the right one when it exists. Made without arguments.
Item {
    id: root
    implicitWidth: 380
    implicitHeight: card.implicitHeight + 12
    WrongCopyModel { id: model }
    Rectangle {
        id: card
        x: 12
        y: 12
        width: root.width - 24
        implicitHeight: content.implicitHeight + 24
        height: implicitHeight
        radius: 10
        color: Colors.alpha(Colors.amber, 0.08)
        border.width: 1
        border.color: Colors.alpha(Colors.amber, 0.35)
        ColumnLayout {
            id: content
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            RowLayout {
                spacing: 8
                Dot {
                    color: Colors.amber
                    size: 8
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                }
                Text {
                    objectName: "wrongCopyTitle"
                    text: model.title
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 14, 600)
                }
            }
            Text {
                objectName: "wrongCopyMessage"
                Layout.fillWidth: true
                text: Typography.french(model.message)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 12.5, 400)
            }
            SmallButton {
                objectName: "openRightCopy"
                visible: model.canOpen
                text: qsTranslate("Corvane", "Ouvrir la bonne copie")
                color: Colors.textPrimary
                onClicked: model.openRightCopy()
            }
        }
    }
}
