import QtQuick
import QtQuick.Layouts
import Corvane.UI

// One entry of the "Mon poste" sidebar: a title, a small count at the right, its own hover.
Item {
    id: root
    property string title: ""
    property bool selected: false
    property string trailingText: ""
    property color trailingColor: Colors.textMuted
    property bool hover: area.containsMouse
    signal clicked()
    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 16
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.selected ? Colors.alpha(Colors.green, 0.14)
             : root.hover ? Colors.alpha(Colors.textPrimary, 0.05) : "transparent"
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        Text {
            text: root.title
            textFormat: Text.PlainText
            color: root.selected ? Colors.textPrimary : Colors.textSecondary
            font: Look.font("Inter Tight", 13.5, 400)
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "badge"
            visible: root.trailingText !== ""
            text: root.trailingText
            textFormat: Text.PlainText
            color: root.trailingColor
            font: Look.font("JetBrains Mono", 12, 400)
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
    Accessible.role: Accessible.Button
    Accessible.name: title
}
