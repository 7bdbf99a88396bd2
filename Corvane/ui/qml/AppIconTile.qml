import QtQuick
import Corvane.UI

// The picture of the program behind a finding: its application icon, else a lettered tile
// in the tint. Exactly size × size; hidden from accessibility.
Item {
    id: root
    property var item: undefined        // an item record, or undefined/null: none
    property real size: 34
    property var fallback: undefined    // a text, or undefined/null: none
    property color tint: Colors.textSecondary
    readonly property string iconSource: item ? Plain.appIconSource(item) : ""
    readonly property string letter: Plain.tileLetter(item === undefined ? null : item,
                                                      fallback === undefined ? null : fallback)
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        visible: root.iconSource !== ""
        source: root.iconSource
        fillMode: Image.Stretch
        smooth: true
        mipmap: true
        sourceSize: Qt.size(Math.max(1, Math.ceil(root.size * 2)), Math.max(1, Math.ceil(root.size * 2)))
    }
    Rectangle {
        anchors.fill: parent
        visible: root.iconSource === ""
        radius: 0.25 * root.size
        color: Colors.alpha(root.tint, 0.14)
        border.width: 1
        border.color: Colors.alpha(Colors.textPrimary, 0.1)
        Text {
            objectName: "tileLetter"
            anchors.centerIn: parent
            text: root.letter
            textFormat: Text.PlainText
            color: root.tint
            font: Look.font("Inter Tight", 0.42 * root.size, 700)
        }
    }
}
