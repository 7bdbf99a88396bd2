import QtQuick
import QtQuick.Controls
import Corvane.UI

// The first-use window "Protéger ce Mac": four steps, then the reference photo and the first
// verdict it returns.
Item {
    id: root
    implicitWidth: 560
    implicitHeight: onboarding.hasVerdict ? verdictView.implicitHeight : steps.implicitHeight
    property alias model: onboarding

    OnboardingModel { id: onboarding; objectName: "onboardingModel" }

    FontMetrics { id: introMetrics; font: Look.font("Inter Tight", 14, 400) }

    Column {
        id: steps
        objectName: "stepsScreen"
        visible: !onboarding.hasVerdict
        width: root.width
        Item { width: 1; height: 38 }
        Column {
            x: 32
            width: parent.width - 64
            LogoTile { size: 52; radius: 12 }
            Item { width: 1; height: 18 }
            Text {
                text: qsTranslate("Corvane", "Protéger ce Mac")
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font: {
                    var f = Look.font("Inter Tight", 26, 600)
                    f.letterSpacing = -0.26
                    return f
                }
            }
            Item { width: 1; height: 6 }
            Text {
                width: parent.width
                text: Typography.french(qsTranslate("Corvane", "Quatre étapes, puis Corvane prend la photo de votre poste. Ensuite, il ne vous parle que de ce qui change."))
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Colors.textSecondary
                font: introMetrics.font
                lineHeightMode: Text.FixedHeight
                lineHeight: introMetrics.lineSpacing + 3
            }
        }
        Column {
            x: 32
            width: parent.width - 64
            topPadding: 22
            spacing: 10
            StepCard {
                objectName: "step1"
                width: parent.width
                number: 1
                done: onboarding.serviceReady
                title: qsTranslate("Corvane", "Service de surveillance")
                detail: qsTranslate("Corvane", "Le programme qui observe le Mac, même quand l'app est fermée")
                doneLabel: qsTranslate("Corvane", "Accordé")
                extra: Component {
                    Column {
                        spacing: 8
                        Text {
                            objectName: "installText"
                            width: parent.width
                            text: Typography.french(onboarding.installText)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textSecondary
                            font: Look.font("Inter Tight", 12.5, 400)
                        }
                        Row {
                            spacing: 10
                            BusySmallButton {
                                objectName: "installButton"
                                text: onboarding.installLabel
                                spinning: onboarding.serviceBusy
                                enabled: !onboarding.serviceBusy
                                onClicked: onboarding.startInstall()
                            }
                            Text {
                                objectName: "waitingHint"
                                visible: onboarding.waitingForService
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTranslate("Corvane", "Installé, en attente du service…")
                                textFormat: Text.PlainText
                                color: Colors.orange
                                font: Look.font("Inter Tight", 12, 400)
                            }
                        }
                        ErrorLine {
                            objectName: "installError"
                            width: parent.width
                            text: onboarding.installError
                        }
                    }
                }
            }
            StepCard {
                objectName: "step2"
                width: parent.width
                number: 2
                done: onboarding.fullDisk
                title: qsTranslate("Corvane", "Accès complet au disque")
                detail: qsTranslate("Corvane", "Pour lire les services, profils et éléments d'ouverture")
                doneLabel: qsTranslate("Corvane", "Accordé")
                extra: Component {
                    Column {
                        spacing: 8
                        Text {
                            width: parent.width
                            text: Typography.french(qsTranslate("Corvane", "Touchez « Ouvrir », puis faites glisser le fichier « dev.pelmor.corvane.desktopd » de la fenêtre du Finder dans la liste des Réglages, et activez-le. Corvane vérifie tout seul dès que c'est fait."))
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textSecondary
                            font: Look.font("Inter Tight", 12.5, 400)
                        }
                        Row {
                            spacing: 10
                            SmallButton {
                                objectName: "openFullDiskButton"
                                text: qsTranslate("Corvane", "Ouvrir")
                                enabled: onboarding.serviceInstalled
                                onClicked: onboarding.openFullDiskAccess()
                            }
                            Text {
                                objectName: "noAnswerHint"
                                visible: !onboarding.linkConnected
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTranslate("Corvane", "Le service ne répond pas encore.")
                                textFormat: Text.PlainText
                                color: Colors.orange
                                font: Look.font("Inter Tight", 12, 400)
                            }
                        }
                    }
                }
            }
            StepCard {
                objectName: "step3"
                width: parent.width
                number: 3
                done: onboarding.notificationsReady
                title: qsTranslate("Corvane", "Notifications en « Alertes »")
                detail: qsTranslate("Corvane", "Pour garder les boutons à l'écran jusqu'à votre réponse")
                doneLabel: qsTranslate("Corvane", "Accordé")
                extra: Component {
                    Column {
                        spacing: 8
                        Text {
                            objectName: "notificationHint"
                            visible: onboarding.notificationCase >= 1
                            width: parent.width
                            text: Typography.french(onboarding.notificationCase === 1
                                  ? qsTranslate("Corvane", "Les notifications sont refusées. Réactivez-les pour Corvane dans Réglages Système > Notifications.")
                                  : qsTranslate("Corvane", "Les notifications s'affichent en « Bannières » et disparaissent seules. Choisissez le style « Alertes » pour Corvane dans Réglages Système > Notifications."))
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textSecondary
                            font: Look.font("Inter Tight", 12.5, 400)
                        }
                        SmallButton {
                            objectName: "allowNotificationsButton"
                            visible: onboarding.notificationCase === 0
                            text: qsTranslate("Corvane", "Autoriser les notifications")
                            onClicked: onboarding.requestNotifications()
                        }
                        SmallButton {
                            objectName: "notificationSettingsButton"
                            visible: onboarding.notificationCase >= 1
                            text: qsTranslate("Corvane", "Ouvrir les réglages")
                            onClicked: onboarding.openNotificationSettings()
                        }
                    }
                }
            }
            StepCard {
                objectName: "step4"
                width: parent.width
                number: 4
                done: onboarding.phoneLinked
                title: qsTranslate("Corvane", "Sur votre téléphone (facultatif)")
                detail: qsTranslate("Corvane", "Pour recevoir les alarmes loin du Mac, dans Corvane mobile")
                doneLabel: qsTranslate("Corvane", "Relié")
                extra: Component { PhonePairView {} }
            }
        }
        Column {
            x: 32
            width: parent.width - 64
            topPadding: 22
            bottomPadding: 26
            spacing: 8
            ErrorLine {
                objectName: "photoError"
                width: parent.width
                text: onboarding.error
            }
            Item {
                width: parent.width
                height: photoButton.implicitHeight
                Text {
                    anchors.left: parent.left
                    anchors.right: photoHover.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    objectName: "photoText"
                    text: Typography.french(onboarding.photoText)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
                // Enabled even when the button is not, so that its tooltip shows.
                Item {
                    id: photoHover
                    anchors.right: parent.right
                    width: photoButton.implicitWidth
                    height: photoButton.implicitHeight
                    HoverHandler { id: photoHovered }
                    ToolTip.visible: photoHovered.hovered && photoButton.toolTip.length > 0
                    ToolTip.text: photoButton.toolTip
                    FilledButton {
                        id: photoButton
                        objectName: "photoButton"
                        property string toolTip: onboarding.photoToolTip
                        anchors.fill: parent
                        fill: Colors.green
                        textColor: Colors.bgDeepest
                        leftPadding: 20
                        rightPadding: 20
                        text: onboarding.photoLabel
                        enabled: onboarding.photoEnabled
                        onClicked: onboarding.takePhoto()
                        contentItem: Row {
                            spacing: 8
                            Spinner {
                                visible: onboarding.taking
                                size: 16
                                color: Colors.bgDeepest
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: photoButton.text
                                textFormat: Text.PlainText
                                color: photoButton.textColor
                                font: Look.font("Inter Tight", 14, 600)
                            }
                        }
                    }
                }
            }
        }
    }

    VerdictView {
        id: verdictView
        objectName: "verdictScreen"
        visible: onboarding.hasVerdict
        width: root.width
        verdict: onboarding.verdict
        itemCount: onboarding.itemCount
        onRowClicked: function(index) { onboarding.openRow(index) }
        onReview: onboarding.review()
        onLater: onboarding.later()
    }
}
