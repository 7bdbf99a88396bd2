import QtQuick
import Corvane.UI

// A text beside a control at the trailing edge, vertically centred.
Item {
    id: root
    property string text: ""
    default property alias control: slot.data
    width: parent ? parent.width : 0
    height: Math.max(label.implicitHeight, slot.childrenRect.height)
    Text {
        id: label
        anchors.left: parent.left
        anchors.right: slot.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: Typography.french(root.text)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Colors.textSecondary
        font: Look.font("Inter Tight", 13.5, 400)
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
