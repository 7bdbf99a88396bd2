import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The simple panel: whether the Mac is protected in one sentence, the few findings that
// matter, and the ways to "Mon Mac", a scan, the settings and quitting; or, while the service
// does not answer, what to do about it.
Rectangle {
    id: root
    color: Colors.bgRaised
    implicitWidth: 380
    implicitHeight: sections.implicitHeight
    SimpleMenuModel { id: m }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: m.connected && !m.scanning
        onActivated: m.scanNow()
    }
    // The hidden quit button: only its shortcut.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: m.quit()
    }

    ColumnLayout {
        id: sections
        width: root.width
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 16
            spacing: 10
            LogoTile {
                size: 28
                radius: 7
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Text {
                text: "Corvane"
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 15, 600)
            }
            Item { Layout.fillWidth: true }
        }

        WrongCopyCard {
            objectName: "wrongCopyCard"
            visible: m.showWrongCopy
            Layout.fillWidth: true
            Layout.preferredWidth: 1
        }

        // Update card
        Rectangle {
            objectName: "updateCard"
            visible: m.showUpdateCard
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
            implicitHeight: updateRow.implicitHeight + 24
            radius: 10
            color: Colors.alpha(Colors.amber, 0.08)
            border.width: 1
            border.color: Colors.alpha(Colors.amber, 0.35)
            RowLayout {
                id: updateRow
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                Dot {
                    color: Colors.amber
                    size: 8
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Text {
                        Layout.fillWidth: true
                        text: Typography.french(qsTranslate("Corvane", "Une mise à jour de Corvane est prête"))
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 13.5, 600)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Typography.french(qsTranslate("Corvane", "macOS vous demandera votre mot de passe."))
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                    ErrorLine {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        text: m.serviceError
                    }
                }
                Item { Layout.minimumWidth: 6 }
                SmallButton {
                    objectName: "installUpdate"
                    enabled: !m.serviceBusy
                    text: qsTranslate("Corvane", "Installer")
                    color: Colors.textPrimary
                    contentItem: BusyLabel {
                        text: qsTranslate("Corvane", "Installer")
                        busy: m.serviceBusy
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 12.5, 500)
                    }
                    onClicked: m.installUpdate()
                }
            }
        }

        // Status card
        Rectangle {
            objectName: "statusCard"
            visible: m.connected
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 14
            implicitHeight: statusRow.implicitHeight + 32
            readonly property color tone: m.verdict === "normal" ? Colors.green
                                        : m.verdict === "check" ? Colors.amber : Colors.crimson
            radius: 12
            color: Colors.alpha(tone, 0.08)
            border.width: 1
            border.color: Colors.alpha(tone, 0.3)
            Accessible.role: Accessible.StaticText
            Accessible.name: m.heroTitle + ", " + m.subtitle
            // Placed by hand: a wrapping title inside nested layouts loops their polish.
            Item {
                id: statusRow
                x: 16
                y: 16
                width: parent.width - 32
                implicitHeight: Math.max(44, heroTexts.implicitHeight)
                height: implicitHeight
                HeroShield {
                    verdict: m.verdict
                    width: 44
                    height: 44
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    id: heroTexts
                    x: 44 + 14
                    width: parent.width - x
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        objectName: "heroTitle"
                        width: parent.width
                        text: Typography.french(m.heroTitle)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 19, 600)
                    }
                    Text {
                        objectName: "heroSubtitle"
                        width: parent.width
                        text: m.subtitle
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 13, 400)
                    }
                }
            }
        }

        // Findings
        ColumnLayout {
            objectName: "findings"
            visible: m.connected
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 14
            spacing: 6
            Text {
                objectName: "findingsEmpty"
                visible: m.findingCount === 0
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                text: Typography.french(qsTranslate("Corvane", "Rien à faire. Corvane vous prévient dès que quelque chose change."))
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 13.5, 400)
            }
            Text {
                objectName: "findingsHeading"
                visible: m.findingCount > 0
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                text: m.findingsHeading
                textFormat: Text.PlainText
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 13, 600)
            }
            Repeater {
                model: m.findings
                delegate: FindingRow {
                    required property var modelData
                    objectName: "findingRow"
                    row: modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    onClicked: m.openAlert(modelData.id)
                }
            }
            Text {
                objectName: "moreFindings"
                visible: m.moreText !== ""
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                text: m.moreText
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12.5, 400)
                Accessible.role: Accessible.Button
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    onClicked: m.openMonMac()
                }
            }
        }

        // Action row
        RowLayout {
            visible: m.connected
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 14
            spacing: 8
            FilledButton {
                objectName: "openMonMac"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTranslate("Corvane", "Voir mon Mac")
                fill: Colors.textPrimary
                textColor: Colors.bgDeepest
                onClicked: m.openMonMac()
            }
            OutlineButton {
                objectName: "scanNow"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: !m.scanning
                text: qsTranslate("Corvane", "Vérifier maintenant")
                contentItem: BusyLabel {
                    text: qsTranslate("Corvane", "Vérifier maintenant")
                    busy: m.scanning
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 14, 400)
                }
                onClicked: m.scanNow()
            }
        }

        // Service card
        Rectangle {
            objectName: "serviceCard"
            visible: m.showServiceCard
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 14
            implicitHeight: serviceColumn.implicitHeight + 32
            radius: 12
            color: Colors.alpha(Colors.textPrimary, 0.04)
            border.width: 1
            border.color: Colors.alpha(Colors.textPrimary, 0.12)
            ColumnLayout {
                id: serviceColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                RowLayout {
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    HeroShield {
                        verdict: ""
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Text {
                            objectName: "serviceTitle"
                            Layout.fillWidth: true
                            text: Typography.french(m.serviceTitle)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 18, 600)
                        }
                        Text {
                            objectName: "serviceSubtitle"
                            Layout.fillWidth: true
                            text: Typography.french(m.serviceSubtitle)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 13, 400)
                        }
                    }
                }
                FilledButton {
                    objectName: "serviceButton"
                    visible: m.serviceButtonShown
                    enabled: !m.serviceBusy
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: m.serviceButtonLabel
                    fill: Colors.textPrimary
                    textColor: Colors.bgDeepest
                    contentItem: BusyLabel {
                        text: m.serviceButtonLabel
                        busy: m.serviceBusy
                        color: Colors.bgDeepest
                        font: Look.font("Inter Tight", 14, 600)
                    }
                    onClicked: m.serviceAction()
                }
                ErrorLine {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: m.serviceError
                }
            }
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            Dot {
                color: m.phoneLinked ? Colors.greenSoft : Colors.textMuted
                size: 7
                Layout.preferredWidth: 7
                Layout.preferredHeight: 7
            }
            Text {
                objectName: "footerText"
                text: m.footerText
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12.5, 400)
            }
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: "openSettings"
                text: qsTranslate("Corvane", "Réglages")
                color: Colors.textSecondary
                size: 12.5
                onClicked: m.openSettings()
            }
        }
    }
}
