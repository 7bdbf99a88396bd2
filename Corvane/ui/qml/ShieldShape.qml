import QtQuick
import Corvane.UI

// The shield outline on its 24-unit grid, centred in the item; filled and/or stroked.
Canvas {
    id: root
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real lineWidth: 0
    onFillColorChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var s = Math.min(width, height) / 24
        var x0 = width / 2 - 12 * s, y0 = height / 2 - 12 * s
        function X(a) { return x0 + a * s }
        function Y(b) { return y0 + b * s }
        ctx.beginPath()
        ctx.moveTo(X(12), Y(3))
        ctx.lineTo(X(19), Y(6))
        ctx.lineTo(X(19), Y(12))
        ctx.bezierCurveTo(X(19), Y(16.5), X(16), Y(19.5), X(12), Y(21))
        ctx.bezierCurveTo(X(8), Y(19.5), X(5), Y(16.5), X(5), Y(12))
        ctx.lineTo(X(5), Y(6))
        ctx.closePath()
        ctx.fillStyle = fillColor
        ctx.fill()
        if (lineWidth > 0) {
            ctx.lineWidth = lineWidth
            ctx.lineCap = "butt"
            ctx.lineJoin = "round"
            ctx.miterLimit = 10
            ctx.strokeStyle = strokeColor
            ctx.stroke()
        }
    }
}
