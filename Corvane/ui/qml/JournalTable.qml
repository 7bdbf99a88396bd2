import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.UI

// Every alert of the Mac, one row each in the order given; a row opens its alert.
Item {
    id: root
    // The rows as "Mon poste" gives them: each alert with its colours and texts.
    property var alerts: []
    signal openAlert(string id)
    Text {
        objectName: "emptyText"
        visible: root.alerts.length === 0
        x: 28; y: 28
        width: root.width - 56
        text: qsTranslate("Corvane", "Aucune alerte pour l'instant.")
        textFormat: Text.PlainText
        color: Colors.textMuted
        font: Look.font("Inter Tight", 13, 400)
    }
    ListView {
        id: list
        objectName: "journalList"
        anchors.fill: parent
        visible: root.alerts.length > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; active: true }
        model: root.alerts
        delegate: Item {
            id: rowItem
            objectName: "journalRow"
            readonly property var a: modelData
            width: list.width
            implicitHeight: row.implicitHeight + 24
            height: implicitHeight
            MouseArea {
                anchors.fill: parent
                onClicked: root.openAlert(rowItem.a.id)
            }
            Rectangle {
                anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
                height: 1
                color: Colors.alpha(Colors.textPrimary, 0.06)
            }
            RowLayout {
                id: row
                x: 28; y: 12
                width: parent.width - 56
                spacing: 12
                Dot { size: 8; color: rowItem.a.levelColor || Colors.orange }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "journalTitle"
                        Layout.fillWidth: true
                        text: rowItem.a.title || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 14, 500)
                    }
                    Text {
                        Layout.fillWidth: true
                        text: rowItem.a.summary || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                }
                Text {
                    text: rowItem.a.ruleText || ""
                    textFormat: Text.PlainText
                    color: rowItem.a.levelSoft || Colors.orange
                    font: Look.font("JetBrains Mono", 11, 400)
                }
                Text {
                    Layout.preferredWidth: 130
                    horizontalAlignment: Text.AlignRight
                    text: rowItem.a.when || ""
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 12, 400)
                }
                Item {
                    Layout.preferredWidth: 130
                    implicitHeight: pill.implicitHeight
                    Pill {
                        id: pill
                        objectName: "journalStatus"
                        text: rowItem.a.statusLabel || ""
                        color: rowItem.a.statusColor || Colors.redSoft
                        size: 12
                    }
                }
            }
        }
    }
}
