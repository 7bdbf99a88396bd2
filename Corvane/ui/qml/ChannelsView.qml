import QtQuick
import Corvane.UI

// The window "Canaux d'alerte": the daemon's channels with their states and a test per
// active channel, then the phone card.
Column {
    id: root

    width: parent ? parent.width : 520
    property alias model: channels

    ChannelsModel { id: channels; objectName: "channelsModel" }

    WindowTitle { width: root.width; text: qsTranslate("Corvane", "Canaux d'alerte") }

    Column {
        x: 28
        width: root.width - 56
        topPadding: 22
        spacing: 6
        Text {
            text: qsTranslate("Corvane", "Canaux d'alerte")
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font: Look.font("Inter Tight", 22, 600)
        }
        Text {
            width: parent.width
            text: Typography.french(qsTranslate("Corvane", "Une alarme part sur tous les canaux actifs, tout de suite. Une alerte va sur ce Mac et au hub ; l'e-mail la regroupe."))
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13.5, 400)
        }
    }

    Item { width: 1; height: 18 }
    Rectangle {
        id: card
        objectName: "channelCard"
        x: 28
        width: root.width - 56
        height: cardContent.implicitHeight
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.10)
        Column {
            id: cardContent
            width: parent.width
            Repeater {
                model: channels.names
                delegate: Column {
                    id: row
                    required property string modelData
                    required property int index
                    // The row's state, read again at every change of the model.
                    readonly property var info: { channels.rows; return channels.row(modelData) }
                    objectName: "channel-" + modelData
                    width: cardContent.width
                    Item {
                        width: parent.width
                        height: Math.max(texts.implicitHeight, testButton.implicitHeight, pill.height) + 24
                        Dot {
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            size: 8
                            color: row.info.active ? Colors.greenSoft : Colors.textMuted
                        }
                        Column {
                            id: texts
                            x: 16 + 8 + 12
                            width: pill.x - 8 - x
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                width: parent.width
                                text: Typography.french(row.info.title)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Colors.textPrimary
                                font: Look.font("Inter Tight", 14, 600)
                            }
                            Text {
                                objectName: "detailLine"
                                width: parent.width
                                text: Typography.french(row.info.detail)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Colors.textMuted
                                font: Look.font("Inter Tight", 12, 400)
                            }
                            Text {
                                objectName: "resultLine"
                                visible: row.info.result !== null && row.info.result !== undefined
                                width: parent.width
                                text: Typography.french(visible ? row.info.result.text : "")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: visible && row.info.result.ok ? Colors.greenSoft : Colors.redSoft
                                font: Look.font("Inter Tight", 12, 400)
                            }
                        }
                        Pill {
                            id: pill
                            objectName: "statePill"
                            x: testButton.x - 12 - width
                            anchors.verticalCenter: parent.verticalCenter
                            size: 12
                            text: row.info.active ? qsTranslate("Corvane", "Actif") : qsTranslate("Corvane", "Inactif")
                            color: row.info.active ? Colors.greenSoft : Colors.textMuted
                            border: row.info.active ? Colors.alpha(Colors.greenSoft, 0.40) : Colors.alpha(Colors.textPrimary, 0.20)
                        }
                        BusySmallButton {
                            id: testButton
                            objectName: "testButton"
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTranslate("Corvane", "Tester")
                            spinning: row.info.testing
                            enabled: row.info.testEnabled
                            onClicked: channels.sendTest(row.info.name)
                        }
                    }
                    Rectangle {
                        visible: row.index < channels.names.length - 1
                        width: parent.width
                        height: 1
                        color: Colors.alpha(Colors.textPrimary, 0.08)
                    }
                }
            }
            Item {
                objectName: "channelsLoading"
                visible: !channels.hasChannels && channels.linkConnected
                width: parent.width
                height: 16 + 48
                Spinner { anchors.centerIn: parent; size: 16 }
            }
            Text {
                objectName: "channelsUnavailable"
                visible: !channels.hasChannels && !channels.linkConnected
                width: parent.width
                padding: 16
                text: Typography.french(qsTranslate("Corvane", "Le service Corvane ne répond pas : impossible de lire les canaux."))
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 13, 400)
            }
        }
    }

    Item { width: 1; height: 14 }
    Rectangle {
        objectName: "phoneCard"
        x: 28
        width: root.width - 56
        height: phoneContent.implicitHeight + 32
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.10)
        Column {
            id: phoneContent
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            Text {
                text: qsTranslate("Corvane", "Corvane sur le téléphone")
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 14, 600)
            }
            PhonePairView { width: parent.width }
        }
    }

    Text {
        x: 28
        width: root.width - 56
        topPadding: 12
        bottomPadding: 24
        text: Typography.french(qsTranslate("Corvane", "E-mail, Telegram et webhook demandent des réglages de serveur : ils se règlent dans /etc/corvane/config.yaml, et leurs secrets jamais dans l'app."))
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Colors.textMuted
        font: Look.font("Inter Tight", 12, 400)
    }
}
