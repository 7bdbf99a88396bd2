import QtQuick
import Corvane.UI

// One step of the first-use window: badge, title and detail, the done label once done, and
// the step's extra content (built only while the step is not done) under the title.
Rectangle {
    id: card
    property int number: 0
    property bool done: false
    property string title: ""
    property string detail: ""
    property string doneLabel: ""
    property Component extra
    implicitWidth: 496
    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: done ? Colors.alpha(Colors.green, 0.06) : "transparent"
    border.width: 1
    border.color: done ? Colors.alpha(Colors.green, 0.35) : Colors.alpha(Colors.textPrimary, 0.25)
    Column {
        id: column
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10
        Item {
            width: parent.width
            height: Math.max(badge.height, texts.implicitHeight)
            StepBadge {
                id: badge
                number: card.number
                done: card.done
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                id: texts
                x: badge.width + 14
                width: parent.width - x - (card.done ? doneText.implicitWidth + 14 : 0)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: Typography.french(card.title)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 14, 600)
                }
                Text {
                    width: parent.width
                    text: Typography.french(card.detail)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12.5, 400)
                }
            }
            Text {
                id: doneText
                objectName: "doneLabel"
                visible: card.done
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.doneLabel
                textFormat: Text.PlainText
                color: Colors.greenSoft
                font: Look.font("Inter Tight", 12, 400)
            }
        }
        Loader {
            id: extraLoader
            objectName: "extra"
            x: 40
            width: parent.width - 40
            active: !card.done && card.extra !== null
            // Content with nothing to show takes no room (nor the spacing above it).
            visible: active && item !== null && item.implicitHeight > 0
            sourceComponent: card.extra
        }
    }
}
