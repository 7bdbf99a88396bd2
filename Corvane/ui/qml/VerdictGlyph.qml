import QtQuick
import Corvane.UI

// A round badge for a verdict ("normal", "check", "danger"): a check mark, an exclamation
// mark or a cross in bgDeepest on the verdict colour, on a 16-unit grid. Hidden from
// accessibility.
Canvas {
    id: root
    property string verdict: "normal"
    property real size: 16
    readonly property color fillColor: verdict === "normal" ? Colors.green
                                     : verdict === "check" ? Colors.amber
                                     : verdict === "danger" ? Colors.crimson
                                     : Colors.textMuted
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true
    onVerdictChanged: requestPaint()
    onSizeChanged: requestPaint()
    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        if (size <= 0) return
        var u = size / 16
        ctx.beginPath()
        ctx.arc(size / 2, size / 2, size / 2, 0, 2 * Math.PI)
        ctx.fillStyle = fillColor
        ctx.fill()
        ctx.lineWidth = 1.8 * u
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.miterLimit = 10
        ctx.strokeStyle = Colors.bgDeepest
        ctx.beginPath()
        if (verdict === "normal") {
            ctx.moveTo(4.5 * u, 8.2 * u)
            ctx.lineTo(7 * u, 10.6 * u)
            ctx.lineTo(11.5 * u, 5.6 * u)
        } else if (verdict === "check") {
            ctx.moveTo(8 * u, 4.2 * u)
            ctx.lineTo(8 * u, 9 * u)
            ctx.moveTo(8 * u, 11.6 * u)
            ctx.lineTo(8 * u, 11.8 * u)
        } else if (verdict === "danger") {
            ctx.moveTo(5.2 * u, 5.2 * u)
            ctx.lineTo(10.8 * u, 10.8 * u)
            ctx.moveTo(10.8 * u, 5.2 * u)
            ctx.lineTo(5.2 * u, 10.8 * u)
        }
        ctx.stroke()
    }
}
