import QtQuick
import Corvane.UI

// One publisher of what starts with the Mac: its tile, name and second line, "Regarder" when
// one of its items has an open alert, and its verdict chip. A group that is to check or
// dangerous is tinted; the first and last rows follow the list's rounded corners.
Item {
    id: row
    property var group: null     // a group of MonMacModel.groups
    property bool first: false
    property bool last: false
    readonly property string verdict: group ? group.verdict : "normal"

    implicitWidth: 600
    implicitHeight: content.implicitHeight + 24

    Canvas {
        id: tint
        anchors.fill: parent
        visible: row.verdict !== "normal"
        readonly property color fill: row.verdict === "danger" ? Colors.alpha(Colors.crimson, 0.05)
                                                               : Colors.alpha(Colors.amber, 0.05)
        onFillChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onVisibleChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var w = width, h = height
            var top = row.first ? 12 : 0, bottom = row.last ? 12 : 0
            ctx.beginPath()
            ctx.moveTo(top, 0)
            ctx.lineTo(w - top, 0)
            ctx.arcTo(w, 0, w, top, top)
            ctx.lineTo(w, h - bottom)
            ctx.arcTo(w, h, w - bottom, h, bottom)
            ctx.lineTo(bottom, h)
            ctx.arcTo(0, h, 0, h - bottom, bottom)
            ctx.lineTo(0, top)
            ctx.arcTo(0, 0, top, 0, top)
            ctx.closePath()
            ctx.fillStyle = fill
            ctx.fill()
        }
    }

    Row {
        id: content
        x: 16
        y: 12
        width: parent.width - 32
        spacing: 14
        AppIconTile {
            anchors.verticalCenter: parent.verticalCenter
            item: row.group ? row.group.item : null
            size: 40
            fallback: row.group ? row.group.name : null
            tint: row.group && row.group.tint.charAt(0) === "#" ? row.group.tint
                : row.group ? Colors[row.group.tint] : "#8FB8FF"
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - 40 - chip.width - (look.visible ? look.width + 14 : 0) - 14 * 2)
            spacing: 2
            Text {
                objectName: "name"
                width: parent.width
                elide: Text.ElideRight
                text: row.group ? row.group.name : ""
                textFormat: Text.PlainText
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 15, 600)
            }
            Text {
                objectName: "secondLine"
                width: parent.width
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                text: Typography.french(row.group ? row.group.secondLine : "")
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 13, 400)
            }
        }
        SmallButton {
            id: look
            objectName: "lookButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.group !== null && row.group.alertID !== ""
            text: qsTranslate("Corvane", "Regarder")
            color: Colors.textPrimary
            onClicked: if (App.windows) App.windows.openAlert(row.group.alertID, -1)
        }
        VerdictChip {
            id: chip
            objectName: "chip"
            anchors.verticalCenter: parent.verticalCenter
            text: row.group ? row.group.chipText : ""
            color: row.group ? Colors[row.group.chipColor] : Colors.greenSoft
        }
    }
}
