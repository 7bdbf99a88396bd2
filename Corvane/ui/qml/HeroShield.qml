import QtQuick
import Corvane.UI

// The simple panel's shield: the outline tinted by the verdict, with a check mark, an
// exclamation mark or, without a verdict (the service does not run), a dash.
Item {
    id: root
    property string verdict: ""   // "normal", "check", "danger", or empty: none
    readonly property color tone: verdict === "normal" ? Colors.green
                                : verdict === "check" ? Colors.amber
                                : verdict === "danger" ? Colors.crimson
                                : Colors.textMuted
    implicitWidth: 44
    implicitHeight: 44
    Accessible.role: Accessible.Graphic
    Accessible.name: verdict === "" ? qsTranslate("Corvane", "Arrêté") : Plain.verdictLabel(verdict)
    ShieldShape {
        anchors.fill: parent
        fillColor: Colors.alpha(root.tone, 0.14)
        strokeColor: root.tone
        lineWidth: 2
    }
    Canvas {
        id: glyph
        anchors.fill: parent
        property string verdict: root.verdict
        property color tone: root.tone
        onVerdictChanged: requestPaint()
        onToneChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var u = Math.min(width, height) / 24
            var x0 = width / 2 - 12 * u, y0 = height / 2 - 12 * u
            function P(x, y) { return [x0 + x * u, y0 + y * u] }
            ctx.lineWidth = 2
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.strokeStyle = tone
            ctx.beginPath()
            var p
            if (verdict === "normal") {
                p = P(8.6, 12); ctx.moveTo(p[0], p[1])
                p = P(11, 14.4); ctx.lineTo(p[0], p[1])
                p = P(15.4, 9.6); ctx.lineTo(p[0], p[1])
            } else if (verdict === "check" || verdict === "danger") {
                p = P(12, 8.2); ctx.moveTo(p[0], p[1])
                p = P(12, 12.8); ctx.lineTo(p[0], p[1])
                p = P(12, 15.6); ctx.moveTo(p[0], p[1])
                p = P(12, 15.8); ctx.lineTo(p[0], p[1])
            } else {
                p = P(9, 12); ctx.moveTo(p[0], p[1])
                p = P(15, 12); ctx.lineTo(p[0], p[1])
            }
            ctx.stroke()
        }
    }
}
