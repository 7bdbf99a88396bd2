import QtQuick
import Corvane.UI

// The expert settings window "Réglages": the link and its socket, the presentation, the
// notifications, the assistant and the service's own operations, quitting.
Item {
    id: root
    implicitWidth: 560
    implicitHeight: page.implicitHeight
    property alias model: settings

    SettingsModel { id: settings; objectName: "settingsModel" }

    Column {
        id: page
        width: root.width
        WindowTitle { width: parent.width; text: qsTranslate("Corvane", "Réglages") }
        Column {
            x: 28
            width: parent.width - 56
            topPadding: 22
            bottomPadding: 24
            spacing: 18

            SettingsCard {
                width: parent.width
                label: qsTranslate("Corvane", "Service")
                Item {
                    width: parent.width
                    height: Math.max(linkText.implicitHeight, versionLabel.implicitHeight)
                    Dot {
                        id: linkDot
                        anchors.verticalCenter: parent.verticalCenter
                        size: 8
                        color: Colors[settings.linkColor]
                    }
                    Text {
                        id: linkText
                        objectName: "linkLine"
                        x: linkDot.width + 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - x - versionLabel.implicitWidth - 8)
                        elide: Text.ElideRight
                        text: settings.linkLine
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 14, 600)
                    }
                    Text {
                        id: versionLabel
                        objectName: "daemonVersion"
                        visible: text.length > 0
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: settings.daemonVersion
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("JetBrains Mono", 12, 400)
                    }
                }
                Text {
                    objectName: "mockNote"
                    visible: settings.isMock
                    width: parent.width
                    text: Typography.french(qsTranslate("Corvane", "Mode démo : un service simulé fournit les données. Lancez l'app sans -mock pour joindre corvaned."))
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Colors.orange
                    font: Look.font("Inter Tight", 12.5, 400)
                }
                Text {
                    visible: !settings.isMock
                    text: qsTranslate("Corvane", "Chemin de la socket")
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12.5, 400)
                }
                Item {
                    visible: !settings.isMock
                    width: parent.width
                    height: 32
                    Rectangle {
                        id: field
                        anchors.left: parent.left
                        anchors.right: applyButton.left
                        anchors.rightMargin: 8
                        height: 32
                        radius: 7
                        color: Colors.bgDeepest
                        border.width: 1
                        border.color: Colors.alpha(Colors.textPrimary, 0.14)
                        opacity: enabled ? 1 : 0.45
                        enabled: !settings.socketFromEnvironment
                        TextInput {
                            id: socketField
                            objectName: "socketField"
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            verticalAlignment: TextInput.AlignVCenter
                            clip: true
                            selectByMouse: true
                            color: Colors.textPrimary
                            selectionColor: Colors.alpha(Colors.green, 0.45)
                            font: Look.font("JetBrains Mono", 12.5, 400)
                            text: settings.socketPath
                            onTextEdited: settings.socketPath = text
                        }
                        Text {
                            anchors.fill: socketField
                            verticalAlignment: Text.AlignVCenter
                            visible: socketField.text.length === 0
                            text: "/var/run/corvane/corvaned.sock"
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: socketField.font
                        }
                    }
                    SmallButton {
                        id: applyButton
                        objectName: "applyButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !settings.socketFromEnvironment
                        text: qsTranslate("Corvane", "Appliquer")
                        onClicked: settings.applySocketPath()
                    }
                }
                TextEdit {
                    objectName: "socketNote"
                    visible: !settings.isMock
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: settings.socketNote
                    color: Colors.textMuted
                    selectionColor: Colors.alpha(Colors.green, 0.45)
                    font: Look.font("Inter Tight", 12, 400)
                }
            }

            SettingsCard {
                width: parent.width
                label: qsTranslate("Corvane", "Affichage")
                SettingsRow {
                    text: qsTranslate("Corvane", "Mode expert : noms techniques, règles et détails. Désactivez-le pour revenir à la version simple.")
                    ToggleSwitch {
                        objectName: "expertSwitch"
                        label: qsTranslate("Corvane", "Mode expert")
                        tint: Colors.green
                        checked: settings.expert
                        onToggled: function(on) { settings.expert = on }
                    }
                }
            }

            SettingsCard {
                width: parent.width
                label: qsTranslate("Corvane", "Notifications")
                SettingsRow {
                    objectName: "notificationRow"
                    text: settings.notificationText
                    SmallButton {
                        objectName: "notificationSettingsButton"
                        text: qsTranslate("Corvane", "Ouvrir les réglages")
                        onClicked: settings.openNotificationSettings()
                    }
                }
            }

            SettingsCard {
                width: parent.width
                label: qsTranslate("Corvane", "Installation")
                SettingsRow {
                    text: qsTranslate("Corvane", "Revoir les autorisations, relier le téléphone ou reprendre la photo de référence.")
                    SmallButton {
                        objectName: "assistantButton"
                        text: qsTranslate("Corvane", "Assistant d'installation")
                        onClicked: settings.openOnboarding()
                    }
                }
                Row {
                    visible: !settings.isMock
                    spacing: 8
                    SmallButton {
                        objectName: "resetButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTranslate("Corvane", "Reprendre la photo…")
                        enabled: settings.linkConnected && !settings.busy
                        onClicked: settings.confirmReset = true
                    }
                    SmallButton {
                        objectName: "restartButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: settings.serviceInstalled
                        text: qsTranslate("Corvane", "Redémarrer le service")
                        enabled: !settings.serviceBusy
                        onClicked: settings.restartService()
                    }
                    SmallButton {
                        objectName: "uninstallButton"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: settings.serviceInstalled
                        text: qsTranslate("Corvane", "Désinstaller…")
                        color: Colors.redSoft
                        enabled: !settings.serviceBusy
                        onClicked: settings.confirmUninstall = true
                    }
                    Spinner {
                        objectName: "busySpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: settings.busy || settings.serviceBusy
                        size: 10
                    }
                }
                Text {
                    objectName: "message"
                    visible: !settings.isMock && settings.message !== null && settings.message !== undefined
                    width: parent.width
                    text: Typography.french(visible ? settings.message : "")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Colors.greenSoft
                    font: Look.font("Inter Tight", 12, 400)
                }
                ErrorLine {
                    objectName: "actionError"
                    visible: !settings.isMock && present
                    width: parent.width
                    text: settings.actionError
                }
            }

            Item {
                width: parent.width
                height: quitButton.implicitHeight
                Text {
                    objectName: "versionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Corvane " + settings.versionText
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
                SmallButton {
                    id: quitButton
                    objectName: "quitButton"
                    anchors.right: parent.right
                    text: qsTranslate("Corvane", "Quitter Corvane")
                    color: Colors.redSoft
                    onClicked: settings.quit()
                }
            }
        }
    }

    ConfirmDialog {
        objectName: "resetDialog"
        anchors.fill: parent
        visible: settings.confirmReset
        title: qsTranslate("Corvane", "Reprendre la photo de référence ?")
        message: qsTranslate("Corvane", "Tout ce qui est sur le Mac maintenant devient la référence, et les alertes ouvertes sont fermées.")
        actionLabel: qsTranslate("Corvane", "Reprendre la photo")
        onClosed: settings.confirmReset = false
        onAccepted: settings.resetReference()
    }
    ConfirmDialog {
        objectName: "uninstallDialog"
        anchors.fill: parent
        visible: settings.confirmUninstall
        destructive: true
        title: qsTranslate("Corvane", "Désinstaller Corvane ?")
        message: qsTranslate("Corvane", "Le service s'arrête et le Mac n'est plus surveillé. Les données et la configuration sont conservées.")
        actionLabel: qsTranslate("Corvane", "Désinstaller")
        onClosed: settings.confirmUninstall = false
        onAccepted: settings.uninstallService()
    }
}
