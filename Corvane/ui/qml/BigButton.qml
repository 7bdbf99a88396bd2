import QtQuick
import Corvane.UI

// The simple alert window's large remedy button: a filled face as wide as it is given.
ButtonBase {
    id: control
    property color fill: Colors.textPrimary
    property color textColor: Colors.bgDeepest
    implicitHeight: Math.max(50, contentItem.implicitHeight)
    leftPadding: 16
    rightPadding: 16
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.textColor
        font: Look.font("Inter Tight", 15.5, 600)
    }
    background: Rectangle {
        radius: 12
        color: Colors.alpha(control.fill, control.down ? 0.8 : 1)
    }
}
