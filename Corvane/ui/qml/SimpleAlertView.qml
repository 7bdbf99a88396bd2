import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The simple alert window: one alert in plain French, and the owner's answer (keep it, keep
// watching, stop it, or its one remedy).
Rectangle {
    id: root
    property string alertID: ""
    color: Colors.bgWindow
    implicitWidth: 580
    implicitHeight: m.present ? shownState.implicitHeight : 240
    SimpleAlertModel {
        id: m
        alertID: root.alertID
    }
    readonly property color headerColor: m.tone === "alarm" ? "#FFB3B5"
                                       : m.tone === "alert" ? Colors.amberSoft : Colors.textSecondary
    readonly property color headerBackground: m.tone === "alarm" ? "#3A1517"
                                            : m.tone === "alert" ? Colors.alpha(Colors.amber, 0.1)
                                            : Colors.bgRaised
    readonly property color tileTint: m.tone === "alarm" ? Colors.redSoft
                                    : m.tone === "alert" ? Colors.amberSoft : Colors.textSecondary

    // Loading and missing.
    Item {
        visible: !m.present
        anchors.fill: parent
        Spinner {
            visible: m.loading
            anchors.centerIn: parent
            size: 16
            lineWidth: 1.5
            color: Colors.textMuted
        }
        Text {
            objectName: "missingText"
            visible: !m.loading
            anchors.centerIn: parent
            text: qsTranslate("Corvane", "Cette alerte a déjà été réglée.")
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 14, 400)
        }
    }

    ColumnLayout {
        id: shownState
        visible: m.present
        width: root.width
        spacing: 0

        // Header band
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: headerRow.implicitHeight + 44 + 14
            color: root.headerBackground
            RowLayout {
                id: headerRow
                x: 24
                y: 44
                width: parent.width - 48
                spacing: 10
                ToneIcon {
                    tone: m.tone
                    color: root.headerColor
                    background: m.tone === "alarm" ? "#3A1517" : Colors.bgWindow
                    Layout.preferredWidth: 15
                    Layout.preferredHeight: 15
                }
                Text {
                    objectName: "headerText"
                    text: m.headerText
                    textFormat: Text.PlainText
                    color: root.headerColor
                    font: Look.font("Inter Tight", 13, 600)
                }
                Item { Layout.fillWidth: true }
            }
        }

        // Identity
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 22
            spacing: 16
            AppIconTile {
                item: m.item
                size: 60
                tint: root.tileTint
                Layout.preferredWidth: 60
                Layout.preferredHeight: 60
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 6
                Text {
                    objectName: "headline"
                    Layout.fillWidth: true
                    text: Typography.french(m.headline)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(fontInfo.pixelSize * 1.2) + 2
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 21, 600)
                }
                Text {
                    objectName: "identityLine"
                    visible: m.identityLine !== ""
                    Layout.fillWidth: true
                    text: Typography.french(m.identityLine)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 13, 400)
                }
            }
        }

        // Explanation
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 18
            spacing: 10
            Repeater {
                model: [
                    { label: qsTranslate("Corvane", "CE QUE C'EST"), text: m.what, name: "whatText" },
                    { label: qsTranslate("Corvane", "EST-CE GRAVE ?"), text: m.serious, name: "seriousText" },
                    { label: qsTranslate("Corvane", "QUE FAIRE ?"), text: m.todo, name: "todoText" }
                ]
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: cardColumn.implicitHeight + 26
                    radius: 10
                    color: Colors.stroke
                    ColumnLayout {
                        id: cardColumn
                        x: 16
                        y: 13
                        width: parent.width - 32
                        spacing: 6
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: {
                                var f = Look.font("Inter Tight", 11.5, 700)
                                f.letterSpacing = 0.5
                                return f
                            }
                        }
                        Text {
                            objectName: modelData.name
                            Layout.fillWidth: true
                            text: Typography.french(modelData.text)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: Math.ceil(fontInfo.pixelSize * 1.2) + 3
                            color: "#E4E3DE"
                            font: Look.font("Inter Tight", 14.5, 400)
                        }
                    }
                }
            }
        }

        // Actions, while the alert is open
        ColumnLayout {
            visible: m.isOpen
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 18
            spacing: 10
            BigButton {
                objectName: "remedyButton"
                visible: m.fixKind !== ""
                enabled: !m.busy
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: m.fixLabel
                fill: m.fixKind === "stop" ? Colors.red : Colors.textPrimary
                textColor: m.fixKind === "stop" ? "#FFFFFF" : Colors.bgDeepest
                onClicked: m.remedy()
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                spacing: 10
                OutlineButton {
                    objectName: "keepButton"
                    enabled: !m.busy
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: m.keepTitle
                    onClicked: m.approve()
                }
                OutlineButton {
                    objectName: "watchButton"
                    enabled: !m.busy
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: qsTranslate("Corvane", "Je ne sais pas, le surveiller")
                    onClicked: m.watch()
                }
            }
        }

        // Done row, once decided
        RowLayout {
            visible: m.present && !m.isOpen
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 18
            spacing: 8
            VerdictGlyph {
                verdict: "normal"
                size: 16
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                objectName: "doneText"
                Layout.fillWidth: true
                text: Typography.french(m.doneMessage)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.greenSoft
                font: Look.font("Inter Tight", 14, 500)
            }
        }

        ErrorLine {
            objectName: "alertError"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            text: m.error
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            Layout.bottomMargin: 20
            Text {
                objectName: "phoneLine"
                text: m.phoneLine
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12.5, 400)
            }
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: "detailsButton"
                text: qsTranslate("Corvane", "Détails techniques")
                color: Colors.textSecondary
                size: 12.5
                onClicked: m.details()
            }
        }
    }
}
