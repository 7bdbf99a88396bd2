import QtQuick
import Corvane.UI

// The system's indeterminate progress mark: a turning arc, mini (10 or 12) or small (16).
Item {
    id: root
    property real size: 10
    property color color: Colors.textSecondary
    property real lineWidth: Math.max(1, size / 8)
    Accessible.role: Accessible.Animation
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var w = root.lineWidth
            ctx.lineWidth = w
            ctx.lineCap = "round"
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.max(0, width / 2 - w), 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
