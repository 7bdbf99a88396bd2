import QtQuick
import Corvane.UI

// The alert header's small icon by tone: a filled triangle with an exclamation mark (alarm),
// a filled circle with one (alert), a light bulb (summary).
Canvas {
    id: root
    property string tone: "summary"
    property color color: Colors.textSecondary
    property color background: Colors.bgRaised
    implicitWidth: 15
    implicitHeight: 15
    onToneChanged: requestPaint()
    onColorChanged: requestPaint()
    Accessible.ignored: true
    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var w = width, h = height
        ctx.fillStyle = color
        ctx.strokeStyle = background
        ctx.lineCap = "round"
        ctx.lineWidth = Math.max(1.4, w / 9)
        if (tone === "alarm") {
            ctx.beginPath()
            ctx.moveTo(w / 2, h * 0.06)
            ctx.lineTo(w * 0.98, h * 0.92)
            ctx.lineTo(w * 0.02, h * 0.92)
            ctx.closePath()
            ctx.fill()
            ctx.beginPath()
            ctx.moveTo(w / 2, h * 0.38); ctx.lineTo(w / 2, h * 0.6)
            ctx.moveTo(w / 2, h * 0.76); ctx.lineTo(w / 2, h * 0.77)
            ctx.stroke()
        } else if (tone === "alert") {
            ctx.beginPath()
            ctx.arc(w / 2, h / 2, w / 2, 0, 2 * Math.PI)
            ctx.fill()
            ctx.beginPath()
            ctx.moveTo(w / 2, h * 0.26); ctx.lineTo(w / 2, h * 0.56)
            ctx.moveTo(w / 2, h * 0.73); ctx.lineTo(w / 2, h * 0.74)
            ctx.stroke()
        } else {
            ctx.beginPath()
            ctx.arc(w / 2, h * 0.4, w * 0.34, 0.8 * Math.PI, 2.2 * Math.PI)
            ctx.lineTo(w * 0.62, h * 0.78)
            ctx.lineTo(w * 0.38, h * 0.78)
            ctx.closePath()
            ctx.fill()
            ctx.fillRect(w * 0.38, h * 0.84, w * 0.24, h * 0.12)
        }
    }
}
