import QtQuick
import QtQuick.Layouts
import Corvane.UI

// One open alert in the expert panel: level dot, title, item line, rule and time; a click
// opens the alert.
Item {
    id: root
    property var alert: ({})
    property bool hover: area.containsMouse
    readonly property string level: alert.level || "alert"
    readonly property bool alarm: level === "alarm"
    readonly property string itemLine: alert.items && alert.items.length > 0
                                       ? (alert.items[0].name || "") : (alert.summary || "")
    signal clicked()
    implicitHeight: row.implicitHeight + 20
    Layout.fillWidth: true
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.alarm ? Colors.alpha(Colors.red, root.hover ? 0.16 : 0.10)
                          : (root.hover ? Colors.alpha(Colors.textPrimary, 0.05) : "transparent")
        border.width: 1
        border.color: root.alarm ? Colors.alpha(Colors.red, 0.35)
                                 : Colors.alpha(Colors.textPrimary, 0.08)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12
        Dot {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            size: 8
            color: root.alarm ? Colors.red : root.level === "summary" ? Colors.textMuted
                                                                      : Colors.orange
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "alertTitle"
                Layout.fillWidth: true
                text: root.alert.title || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 14, 600)
            }
            Text {
                objectName: "alertItemLine"
                Layout.fillWidth: true
                visible: root.itemLine !== ""
                text: root.itemLine
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Colors.textSecondary
                font: Look.font("JetBrains Mono", 11.5, 400)
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 2
            Text {
                Layout.alignment: Qt.AlignRight
                text: (root.alert.rule || "") + " · " + AppOps.levelLabel(root.level)
                textFormat: Text.PlainText
                color: root.alarm ? Colors.redSoft : root.level === "summary" ? Colors.textMuted
                                                                               : Colors.orange
                font: Look.font("JetBrains Mono", 11, 400)
            }
            Text {
                Layout.alignment: Qt.AlignRight
                text: AppOps.timeLabel(root.alert.at || "")
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 11, 400)
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
    Accessible.role: Accessible.Button
    Accessible.name: alert.title || ""
}
