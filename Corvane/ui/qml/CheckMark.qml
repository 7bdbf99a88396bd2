import QtQuick
import Corvane.UI

// The check mark on its 24-unit grid, from the item's top-left corner; stroked.
Canvas {
    id: root
    property color strokeColor: Colors.green
    property real lineWidth: 2
    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var s = Math.min(width, height) / 24
        ctx.beginPath()
        ctx.moveTo(5 * s, 12 * s)
        ctx.lineTo(10 * s, 17 * s)
        ctx.lineTo(19 * s, 7 * s)
        ctx.lineWidth = lineWidth
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.strokeStyle = strokeColor
        ctx.stroke()
    }
}
