import QtQuick
import Corvane.UI

// A step's number in a ring, or a check mark on a green disc once the step is done.
Item {
    id: root
    property int number: 0
    property bool done: false
    implicitWidth: 26
    implicitHeight: 26
    width: 26
    height: 26
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.done ? Colors.green : "transparent"
        border.width: root.done ? 0 : 1.5
        border.color: Colors.textPrimary
    }
    CheckMark {
        visible: root.done
        anchors.centerIn: parent
        width: 14
        height: 14
        strokeColor: Colors.bgDeepest
        lineWidth: 3
    }
    Text {
        visible: !root.done
        anchors.centerIn: parent
        text: root.number
        textFormat: Text.PlainText
        color: Colors.textPrimary
        font: Look.font("Inter Tight", 13, 600)
    }
}
