import QtQuick
import QtQuick.Layouts
import Corvane.UI

// One entry of the expert panel's menu: a title, an optional shortcut label, its own hover.
Item {
    id: root
    property string title: ""
    property string shortcut: ""
    property bool hover: area.containsMouse
    signal triggered()
    implicitHeight: row.implicitHeight + 18
    Layout.fillWidth: true
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: root.enabled && root.hover ? Colors.alpha(Colors.textPrimary, 0.08) : "transparent"
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        Text {
            text: root.title
            textFormat: Text.PlainText
            color: root.enabled ? Colors.textPrimary : Colors.textMuted
            font: Look.font("Inter Tight", 14, 400)
        }
        Item { Layout.fillWidth: true }
        Text {
            visible: root.shortcut !== ""
            text: root.shortcut
            textFormat: Text.PlainText
            color: Colors.textMuted
            font: Look.font("JetBrains Mono", 12, 400)
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.triggered()
    }
    Accessible.role: Accessible.MenuItem
    Accessible.name: title
}
