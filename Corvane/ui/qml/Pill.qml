import QtQuick
import Corvane.UI

// A capsule label that keeps its ideal size: outline only, no fill.
Item {
    id: root
    property string text: ""
    property color color: Colors.textMuted
    property var border: undefined   // a colour, or undefined: the text colour at 45 %
    property bool mono: false
    property real size: 12
    readonly property real sidePadding: mono ? 8 : 10
    implicitWidth: label.implicitWidth + 2 * sidePadding
    implicitHeight: label.implicitHeight + 6
    width: implicitWidth
    height: implicitHeight
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: root.border !== undefined ? root.border : Colors.alpha(root.color, 0.45)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        color: root.color
        font: root.mono ? Look.font("JetBrains Mono", root.size - 1, 400)
                        : Look.font("Inter Tight", root.size, 400)
    }
}
