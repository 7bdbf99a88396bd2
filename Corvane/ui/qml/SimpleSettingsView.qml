import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The simple settings: the monitoring service, screen alerts, phones, a fresh reference, the
// expert presentation, uninstalling and quitting.
Rectangle {
    id: root
    color: Colors.bgWindow
    implicitWidth: 580
    implicitHeight: column.implicitHeight + 40 + 24
    SimpleSettingsModel { id: m }

    ColumnLayout {
        id: column
        x: 26
        y: 40
        width: root.width - 52
        spacing: 14

        Text {
            Layout.bottomMargin: 4
            text: qsTranslate("Corvane", "Réglages")
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font: Look.font("Inter Tight", 24, 600)
        }

        // 1. Monitoring
        SimpleSettingsRow {
            objectName: "monitoring"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            dotColor: Colors[m.monitoringDot]
            title: m.monitoringTitle
            detail: m.monitoringDetail
            OutlineSmall {
                objectName: "restartButton"
                visible: m.offersRestart
                enabled: m.restartEnabled
                busy: m.serviceBusy
                text: qsTranslate("Corvane", "Relancer")
                onClicked: m.restart()
            }
            SmallFilled {
                objectName: "installButton"
                visible: !m.offersRestart
                text: qsTranslate("Corvane", "Installer")
                fill: Colors.textPrimary
                onClicked: m.install()
            }
        }

        // 2. Screen alerts
        SimpleSettingsRow {
            objectName: "screenAlerts"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            dotColor: m.notificationsAllowed ? Colors.greenSoft : Colors.amberSoft
            title: m.notificationsAllowed
                   ? qsTranslate("Corvane", "Les alertes à l'écran sont autorisées")
                   : qsTranslate("Corvane", "Les alertes à l'écran sont bloquées")
            detail: m.notificationsAllowed
                    ? qsTranslate("Corvane", "Vous verrez une alarme même si Corvane est fermé.")
                    : qsTranslate("Corvane", "Sans elles, vous ne verrez pas une alarme sur ce Mac.")
            OutlineSmall {
                objectName: "notificationSettingsButton"
                visible: m.notificationsAllowed
                text: qsTranslate("Corvane", "Ouvrir le réglage")
                onClicked: m.openNotificationSettings()
            }
            SmallFilled {
                objectName: "allowNotificationsButton"
                visible: !m.notificationsAllowed
                text: qsTranslate("Corvane", "Les autoriser")
                fill: Colors.textPrimary
                onClicked: m.allowNotifications()
            }
        }

        // 3. Phones
        SimpleSettingsRow {
            objectName: "phones"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            dotColor: m.phonesLinked ? Colors.greenSoft : Colors.textMuted
            title: m.phonesTitle
            detail: m.phonesDetail
            SmallFilled {
                objectName: "addPhoneFilled"
                visible: !m.phonesLinked
                text: qsTranslate("Corvane", "Ajouter un téléphone")
                fill: Colors.textPrimary
                onClicked: m.addPhone()
            }
            OutlineSmall {
                objectName: "addPhoneOutlined"
                visible: m.phonesLinked
                text: qsTranslate("Corvane", "Ajouter un téléphone")
                onClicked: m.addPhone()
            }
        }

        // 4. New reference
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: resetColumn.implicitHeight + 28
            radius: 12
            color: Colors.stroke
            ColumnLayout {
                id: resetColumn
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 4
                Text {
                    text: qsTranslate("Corvane", "Repartir de zéro")
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 15, 600)
                }
                Text {
                    Layout.fillWidth: true
                    text: Typography.french(qsTranslate("Corvane", "Tout ce qui est sur le Mac aujourd'hui sera considéré comme normal, et les alertes en cours seront fermées. Utile après un grand ménage."))
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(fontInfo.pixelSize * 1.2) + 2
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 13, 400)
                }
                RowLayout {
                    Layout.topMargin: 6
                    spacing: 8
                    OutlineSmall {
                        objectName: "resetButton"
                        enabled: m.resetEnabled
                        text: qsTranslate("Corvane", "Repartir de zéro…")
                        onClicked: confirmReset.visible = true
                    }
                    Spinner {
                        size: 12
                        color: Colors.textMuted
                        visible: m.busy
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                    }
                    Text {
                        objectName: "resetMessage"
                        visible: m.message !== undefined && m.message !== null
                        text: visible ? m.message : ""
                        textFormat: Text.PlainText
                        color: Colors.greenSoft
                        font: Look.font("Inter Tight", 12.5, 400)
                    }
                }
            }
        }

        // 5. Expert presentation
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            implicitHeight: expertRow.implicitHeight + 28
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: Colors.alpha(Colors.textPrimary, 0.12)
            RowLayout {
                id: expertRow
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 2
                    Text {
                        text: qsTranslate("Corvane", "Mode expert")
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 15, 600)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Typography.french(qsTranslate("Corvane", "Affiche les noms techniques, les règles et le détail de chaque élément. Pour un informaticien."))
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 13, 400)
                    }
                }
                ToggleSwitch {
                    objectName: "expertSwitch"
                    label: qsTranslate("Corvane", "Mode expert")
                    checked: m.expert
                    tint: Colors.green
                    onToggled: (on) => { m.expert = on }
                }
            }
        }

        ErrorLine {
            objectName: "settingsError"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            text: m.errorText
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.topMargin: 4
            spacing: 8
            Text {
                objectName: "versionText"
                text: m.versionText
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12.5, 400)
            }
            Item { Layout.fillWidth: true }
            OutlineSmall {
                objectName: "uninstallButton"
                visible: m.offersUninstall
                enabled: !m.serviceBusy
                text: qsTranslate("Corvane", "Désinstaller…")
                color: "#FF9A9D"
                border: Colors.alpha("#FF7A7D", 0.4)
                onClicked: confirmUninstall.visible = true
            }
            OutlineSmall {
                objectName: "quitButton"
                text: qsTranslate("Corvane", "Quitter")
                onClicked: m.quit()
            }
        }
    }

    ConfirmDialog {
        id: confirmReset
        objectName: "confirmReset"
        visible: false
        z: 100
        anchors.fill: parent
        onClosed: visible = false
        title: qsTranslate("Corvane", "Repartir de zéro ?")
        message: qsTranslate("Corvane", "Tout ce qui est sur le Mac maintenant sera considéré comme normal, et les alertes en cours seront fermées.")
        actionLabel: qsTranslate("Corvane", "Repartir de zéro")
        onAccepted: m.resetBaseline()
    }
    ConfirmDialog {
        id: confirmUninstall
        objectName: "confirmUninstall"
        visible: false
        z: 100
        anchors.fill: parent
        onClosed: visible = false
        title: qsTranslate("Corvane", "Désinstaller Corvane ?")
        message: qsTranslate("Corvane", "Le Mac ne sera plus surveillé. macOS vous demandera votre mot de passe.")
        actionLabel: qsTranslate("Corvane", "Désinstaller")
        destructive: true
        onAccepted: m.uninstall()
    }
}
