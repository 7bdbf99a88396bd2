import QtQuick
import Corvane.UI

// An on/off switch, tinted when on; its label is for accessibility only.
Item {
    id: root
    property bool checked: false
    property color tint: Colors.green
    property string label: ""
    signal toggled(bool on)
    implicitWidth: 38
    implicitHeight: 22
    width: implicitWidth
    height: implicitHeight
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: checked
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? root.tint : Colors.alpha(Colors.textPrimary, 0.18)
    }
    Rectangle {
        width: parent.height - 4
        height: width
        radius: width / 2
        y: 2
        x: root.checked ? parent.width - width - 2 : 2
        color: "#FFFFFF"
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.toggled(!root.checked)
    }
}
