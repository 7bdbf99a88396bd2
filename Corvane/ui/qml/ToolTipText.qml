import QtQuick
import Corvane.UI

// A small tooltip over its parent, for a full value shown shortened.
Rectangle {
    id: root
    property string text: ""
    z: 100
    y: -height - 4
    width: label.implicitWidth + 12
    height: label.implicitHeight + 8
    radius: 4
    color: Colors.bgDeepest
    border.width: 1
    border.color: Colors.alpha(Colors.textPrimary, 0.14)
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        color: Colors.textPrimary
        font: Look.font("JetBrains Mono", 11, 400)
    }
}
