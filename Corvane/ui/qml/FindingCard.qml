import QtQuick
import QtQuick.Controls.Basic
import Corvane.UI

// One open finding in plain French with the answers that fit it: the remedy (a settings
// pane, the file shown) or stop and approve, and the simple alert window. The whole card is
// disabled while one of its answers runs; a failure shows under the buttons.
Rectangle {
    id: card
    property var alert: null           // a finding of MonMacModel.findings
    property QtObject monMac: null     // the MonMacModel that carries the answers out
    property bool busy: false          // an answer runs (the model's cardBusy)
    property var error: null           // the last failure's text, or null (cardError)

    readonly property var fix: alert ? alert.fix : ({ kind: "" })
    readonly property color tone: alert ? Colors[alert.tone] : Colors.textSecondary
    readonly property int rank: alert ? alert.rank : 2

    implicitWidth: 420
    implicitHeight: Math.max(170, 16 + content.implicitHeight + 8 + actions.implicitHeight + 16)
    height: implicitHeight
    radius: 12
    color: Colors.stroke
    border.width: 1
    border.color: rank === 0 ? Colors.alpha(Colors.redSoft, 0.35)
                : rank === 1 ? Colors.alpha(Colors.amberSoft, 0.35)
                : Colors.alpha(Colors.textPrimary, 0.08)
    enabled: !busy


    Column {
        id: content
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        Row {
            width: parent.width
            spacing: 10
            AppIconTile {
                item: card.alert ? card.alert.item : null
                size: 32
                tint: card.tone
            }
            Text {
                objectName: "headline"
                width: Math.max(0, parent.width - 32 - chip.width - 20)
                wrapMode: Text.Wrap
                text: Typography.french(card.alert ? card.alert.headline : "")
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 15, 600)
            }
            VerdictChip {
                id: chip
                objectName: "chip"
                text: card.alert ? card.alert.chip : ""
                color: card.tone
            }
        }
        Text {
            objectName: "what"
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            text: Typography.french(card.alert ? card.alert.what : "")
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13.5, 400)
            lineHeightMode: Text.FixedHeight
            lineHeight: whatMetrics.height + 2
            FontMetrics { id: whatMetrics; font: Look.font("Inter Tight", 13.5, 400) }
        }
    }
    // The buttons keep to the bottom of a card shorter than its least height.
    Column {
        id: actions
        x: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: parent.width - 32
        spacing: 8
        Row {
            id: buttons
            spacing: 8
            SmallFilled {
                objectName: "fixButton"
                visible: card.fix.kind === "settings" || card.fix.kind === "reveal"
                anchors.verticalCenter: parent.verticalCenter
                text: card.fix.kind === "settings" ? card.fix.label
                                                   : qsTranslate("Corvane", "Me montrer le fichier")
                fill: Colors.textPrimary
                onClicked: card.monMac.performFix(card.alert.id)
            }
            SmallFilled {
                objectName: "stopButton"
                visible: card.fix.kind === "stop"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTranslate("Corvane", "L'arrêter")
                fill: Colors.amberSoft
                onClicked: card.monMac.act(card.alert.id, "stop")
            }
            SmallButton {
                objectName: "approveButton"
                visible: card.fix.kind === "stop"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTranslate("Corvane", "C'est moi")
                color: Colors.textPrimary
                onClicked: card.monMac.act(card.alert.id, "approve")
            }
            SmallButton {
                objectName: "moreButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTranslate("Corvane", "En savoir plus")
                color: Colors.textPrimary
                onClicked: if (App.windows && card.alert) App.windows.openAlert(card.alert.id, -1)
            }
            BusyIndicator {
                objectName: "spinner"
                visible: card.busy
                running: card.busy
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        ErrorLine {
            objectName: "error"
            width: parent.width
            text: card.error
        }
    }
}
