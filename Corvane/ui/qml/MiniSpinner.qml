import QtQuick
import Corvane.UI

// The small progress indicator before a busy button's label: a turning arc.
Item {
    id: root
    property color color: Colors.textMuted
    property real size: 12
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.role: Accessible.Animation
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = Math.max(0, root.size / 2 - 1.5)
            ctx.lineWidth = 1.5
            ctx.lineCap = "round"
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(root.size / 2, root.size / 2, r, 0, 1.5 * Math.PI)
            ctx.stroke()
        }
        RotationAnimation on rotation {
            running: root.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
