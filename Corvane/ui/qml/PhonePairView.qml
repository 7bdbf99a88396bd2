import QtQuick
import Corvane.UI

// Linking a phone: a one-time code from the hub, shown in two groups of four with its
// expiry and the steps to type it on the phone.
Column {
    id: root
    spacing: 10
    property alias model: pairing

    PairingModel { id: pairing; objectName: "pairingModel" }

    Item {
        objectName: "codeRow"
        visible: pairing.hasCode
        width: parent.width
        height: Math.max(code.implicitHeight, code.baselineOffset - expiry.baselineOffset + expiry.implicitHeight)
        TextEdit {
            id: code
            objectName: "pairCode"
            text: pairing.codeText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            color: Colors.textPrimary
            selectionColor: Colors.alpha(Colors.green, 0.45)
            font: {
                var f = Look.font("JetBrains Mono", 26, 500)
                f.letterSpacing = 1.5
                return f
            }
        }
        Text {
            id: expiry
            objectName: "pairExpiry"
            x: code.implicitWidth + 14
            width: parent.width - x
            anchors.baseline: code.baseline
            visible: text.length > 0
            text: Typography.french(pairing.expiryText)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Colors.textMuted
            font: Look.font("Inter Tight", 12, 400)
        }
    }
    Text {
        objectName: "pairInstructions"
        visible: pairing.hasCode
        width: parent.width
        text: Typography.french(qsTranslate("Corvane", "Sur le téléphone : Corvane, « Mes ordinateurs », « Ajouter un ordinateur », puis tapez ce code."))
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Colors.textSecondary
        font: Look.font("Inter Tight", 12.5, 400)
    }
    Text {
        objectName: "pairExplanation"
        visible: !pairing.hasCode
        width: parent.width
        text: Typography.french(qsTranslate("Corvane", "Les alarmes de ce Mac arrivent aussi sur votre téléphone, même loin du bureau. Seules les alertes partent, mots de passe et clés masqués."))
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Colors.textSecondary
        font: Look.font("Inter Tight", 12.5, 400)
    }
    Row {
        spacing: 10
        BusySmallButton {
            objectName: "pairButton"
            text: pairing.buttonLabel
            spinning: pairing.loading
            enabled: pairing.buttonEnabled
            onClicked: pairing.startPairing()
        }
        Text {
            objectName: "alreadyLinked"
            visible: pairing.alreadyLinked
            anchors.verticalCenter: parent.verticalCenter
            text: qsTranslate("Corvane", "Déjà relié au hub.")
            textFormat: Text.PlainText
            color: Colors.greenSoft
            font: Look.font("Inter Tight", 12, 400)
        }
    }
    ErrorLine {
        objectName: "pairError"
        width: parent.width
        text: pairing.error
    }
}
