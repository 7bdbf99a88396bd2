import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The expert panel under the menu-bar icon: the service's state, the open alerts worst first,
// the counters and the menu of actions. It keeps nothing of its own: everything comes from the
// store and goes back to it, to the window manager or to the expertMode default.
Rectangle {
    id: root
    MenuModel { id: menu; objectName: "menuModel" }

    implicitWidth: 380
    implicitHeight: column.implicitHeight
    width: 380
    color: Colors.bgRaised

    Shortcut {
        sequence: "Ctrl+R"
        enabled: menu.scanEnabled
        onActivated: menu.scanNow()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: menu.quit()
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 16
            Layout.bottomMargin: 14
            spacing: 12
            LogoTile { size: 36; radius: 9 }
            ColumnLayout {
                spacing: 1
                Text {
                    text: qsTranslate("Corvane", "Corvane")
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 15, 600)
                }
                Text {
                    objectName: "statusLine"
                    text: menu.statusLine
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
            }
            Item { Layout.fillWidth: true }
            Pill {
                objectName: "hubBadge"
                visible: menu.hubShown
                mono: true
                size: 12
                text: menu.hubText
                color: menu.hubColor
                border: menu.hubBorder
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }

        // The wrong-copy card's place.
        Loader {
            objectName: "wrongCopySlot"
            Layout.fillWidth: true
            active: menu.showWrongCopy
            source: active ? "WrongCopyCard.qml" : ""
        }

        // Update banner.
        Item {
            objectName: "updateBanner"
            visible: menu.updateShown
            Layout.fillWidth: true
            implicitHeight: visible ? banner.implicitHeight + 10 : 0
            Rectangle {
                id: banner
                x: 10; y: 10
                width: parent.width - 20
                implicitHeight: bannerRow.implicitHeight + 24
                radius: 8
                color: Colors.alpha(Colors.orange, 0.08)
                border.width: 1
                border.color: Colors.alpha(Colors.orange, 0.35)
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    Dot { color: Colors.orange; size: 8 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: qsTranslate("Corvane", "Nouvelle version du service")
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 13, 600)
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: Typography.french(menu.updateText)
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 11.5, 400)
                        }
                        ErrorLine { Layout.fillWidth: true; text: menu.serviceError }
                    }
                    Item { Layout.minimumWidth: 6; Layout.fillWidth: false }
                    SmallButton {
                        objectName: "updateButton"
                        enabled: !menu.serviceBusy
                        color: Colors.textPrimary
                        text: qsTranslate("Corvane", "Mettre à jour")
                        leftPadding: 10 + (menu.serviceBusy ? 18 : 0)
                        Spinner {
                            size: 12
                            visible: menu.serviceBusy
                            x: 10; anchors.verticalCenter: parent.verticalCenter
                        }
                        onClicked: menu.installUpdate()
                    }
                }
            }
        }

        // Open alerts.
        ColumnLayout {
            objectName: "alertSection"
            visible: menu.connected
            Layout.fillWidth: true
            spacing: 0
            SectionLabel {
                objectName: "alertHeading"
                Layout.leftMargin: 18
                Layout.topMargin: 10
                Layout.bottomMargin: 4
                text: menu.alertHeading
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 8
                spacing: 4
                Repeater {
                    model: menu.rows
                    delegate: AlertRow {
                        objectName: "alertRow"
                        alert: modelData
                        onClicked: menu.openAlert(modelData.id)
                    }
                }
                Item {
                    objectName: "moreAlertsLine"
                    visible: menu.moreText !== ""
                    Layout.fillWidth: true
                    implicitHeight: moreText.implicitHeight + 8
                    property string text: moreText.text
                    Text {
                        id: moreText
                        x: 10; y: 4
                        width: parent.width - 20
                        text: menu.moreText
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12.5, 400)
                    }
                    MouseArea { anchors.fill: parent; onClicked: menu.openPoste() }
                }
                Rectangle {
                    objectName: "nothingPending"
                    visible: menu.pendingCount === 0
                    Layout.fillWidth: true
                    implicitHeight: emptyText.implicitHeight + 20
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Colors.alpha(Colors.textPrimary, 0.08)
                    Text {
                        id: emptyText
                        x: 10; y: 10
                        width: parent.width - 20
                        wrapMode: Text.Wrap
                        text: Typography.french(qsTranslate("Corvane", "Rien à traiter. Tout ce qui tourne sur ce Mac a été décidé par vous."))
                        textFormat: Text.PlainText
                        color: Colors.textSecondary
                        font: Look.font("Inter Tight", 13, 400)
                    }
                }
                Item {
                    objectName: "summaryLine"
                    visible: menu.summaryText !== ""
                    Layout.fillWidth: true
                    implicitHeight: summaryRow.implicitHeight + 8
                    property string text: summaryText.text
                    RowLayout {
                        id: summaryRow
                        x: 10; y: 4
                        width: parent.width - 20
                        spacing: 8
                        Dot { color: Colors.textMuted; size: 6 }
                        Text {
                            id: summaryText
                            text: menu.summaryText
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12.5, 400)
                        }
                        Item { Layout.fillWidth: true }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: menu.openJournal()
                    }
                }
            }
        }

        // Counters.
        ColumnLayout {
            visible: menu.connected
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 0
            Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 8
                Repeater {
                    model: menu.counters
                    delegate: ColumnLayout {
                        objectName: "counter"
                        property string value: modelData.value
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 2
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12, 400)
                        }
                        Text {
                            text: parent.value
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("JetBrains Mono", 15, 400)
                        }
                    }
                }
            }
        }

        // Service card.
        Item {
            objectName: "serviceCard"
            visible: !menu.connected
            Layout.fillWidth: true
            implicitHeight: visible ? card.implicitHeight + 20 : 0
            Rectangle {
                id: card
                x: 10; y: 10
                width: parent.width - 20
                implicitHeight: cardColumn.implicitHeight + 24
                radius: 8
                color: Colors.alpha(Colors.bgDeepest, 0.5)
                border.width: 1
                border.color: Colors.alpha(Colors.textPrimary, 0.10)
                ColumnLayout {
                    id: cardColumn
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    RowLayout {
                        spacing: 8
                        Dot { color: Colors.textMuted; size: 8 }
                        Text {
                            objectName: "serviceCardTitle"
                            text: menu.serviceCardTitle
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 14, 600)
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: Typography.french(menu.serviceCardText)
                        textFormat: Text.PlainText
                        color: Colors.textSecondary
                        font: Look.font("Inter Tight", 12.5, 400)
                    }
                    TextEdit {
                        objectName: "serviceEndpoint"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: menu.endpoint
                        textFormat: TextEdit.PlainText
                        color: Colors.textMuted
                        selectionColor: Colors.alpha(Colors.green, 0.4)
                        font: Look.font("JetBrains Mono", 11, 400)
                    }
                    Text {
                        objectName: "downMessage"
                        Layout.fillWidth: true
                        visible: menu.linkState === "down"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        text: Typography.french(menu.downMessage)
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                    RowLayout {
                        Layout.topMargin: 2
                        spacing: 8
                        SmallButton {
                            objectName: "restartButton"
                            visible: menu.serviceInstalled
                            enabled: !menu.serviceBusy
                            color: Colors.textPrimary
                            text: qsTranslate("Corvane", "Redémarrer le service")
                            onClicked: menu.restartService()
                        }
                        SmallButton {
                            objectName: "retryButton"
                            visible: menu.serviceInstalled
                            color: Colors.textPrimary
                            text: qsTranslate("Corvane", "Réessayer")
                            onClicked: menu.reconnect()
                        }
                        SmallButton {
                            objectName: "installButton"
                            visible: !menu.serviceInstalled
                            color: Colors.textPrimary
                            text: qsTranslate("Corvane", "Installer…")
                            onClicked: menu.openOnboarding()
                        }
                        Spinner { size: 12; visible: menu.serviceBusy }
                    }
                    ErrorLine { Layout.fillWidth: true; text: menu.serviceError }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }

        // Menu.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 0
            MenuItem {
                objectName: "menuScan"
                title: qsTranslate("Corvane", "Analyser maintenant")
                shortcut: "⌘R"
                enabled: menu.scanEnabled
                onTriggered: menu.scanNow()
            }
            MenuItem {
                objectName: "menuExport"
                title: menu.exportTitle
                enabled: menu.exportEnabled
                onTriggered: menu.exportEvidence()
            }
            MenuItem {
                objectName: "menuPoste"
                title: qsTranslate("Corvane", "Mon poste…")
                enabled: menu.connected
                onTriggered: menu.openPoste()
            }
            MenuItem {
                objectName: "menuChannels"
                title: qsTranslate("Corvane", "Canaux d'alerte…")
                onTriggered: menu.openChannels()
            }
            MenuItem {
                objectName: "menuSettings"
                title: qsTranslate("Corvane", "Réglages…")
                onTriggered: menu.openSettings()
            }
            MenuItem {
                objectName: "menuSimple"
                title: qsTranslate("Corvane", "Revenir au mode simple")
                onTriggered: menu.switchToSimple()
            }
        }
    }
}
