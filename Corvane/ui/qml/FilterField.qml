import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The filter of "Mon poste": a magnifier and a plain text field, 220 × 34.
Rectangle {
    id: root
    property alias text: input.text
    implicitWidth: 220
    implicitHeight: 34
    radius: 8
    color: Colors.bgDeepest
    border.width: 1
    border.color: Colors.alpha(Colors.textPrimary, 0.14)
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        Canvas {
            implicitWidth: 14; implicitHeight: 14
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = Colors.textMuted
                ctx.lineWidth = 1.5
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(6, 6, 4.5, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.beginPath()
                ctx.moveTo(9.5, 9.5); ctx.lineTo(12.5, 12.5)
                ctx.stroke()
            }
        }
        TextInput {
            id: input
            objectName: "filterInput"
            Layout.fillWidth: true
            clip: true
            color: Colors.textPrimary
            selectionColor: Colors.alpha(Colors.green, 0.4)
            font: Look.font("Inter Tight", 13, 400)
            Accessible.name: AppOps.tr("Filtrer")
            Text {
                anchors.fill: parent
                visible: input.text === ""
                text: AppOps.tr("Filtrer")
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: input.font
            }
        }
    }
}
