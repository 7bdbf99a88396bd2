import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.UI

// The inventory of a category or the quarantine: what needs a decision first, the reference
// items folded into one row until the owner unfolds them, restore and open-alert.
Item {
    id: root
    // The rows as "Mon poste" gives them: entries, and the folded reference as one row.
    property var rows: []
    signal restore(string key)
    signal unfold()
    signal openAlert(string id)

    // Column widths: W is the width less the rows' padding, at least 400.
    readonly property real w: Math.max(400, width - 56)
    readonly property var columns: [w * 2.4 / 5.8, w * 1.3 / 5.8, w * 1.0 / 5.8, w * 1.1 / 5.8]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 20
            Row {
                id: headerRow
                x: 28; y: 10
                Repeater {
                    model: [qsTranslate("Corvane", "Élément"), qsTranslate("Corvane", "Signé par"), qsTranslate("Corvane", "Depuis"),
                            qsTranslate("Corvane", "Statut")]
                    delegate: SectionLabel {
                        width: root.columns[index]
                        text: modelData
                    }
                }
            }
            Rectangle {
                anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
                height: 1
                color: Colors.alpha(Colors.textPrimary, 0.08)
            }
        }
        Text {
            objectName: "emptyText"
            visible: root.rows.length === 0
            Layout.fillWidth: true
            // Takes the rest of the height, so that the header stays at the top.
            Layout.fillHeight: true
            Layout.margins: 28
            verticalAlignment: Text.AlignTop
            text: qsTranslate("Corvane", "Rien dans cette catégorie.")
            textFormat: Text.PlainText
            color: Colors.textMuted
            font: Look.font("Inter Tight", 13, 400)
        }
        ListView {
            id: list
            objectName: "inventoryList"
            visible: root.rows.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: Math.max(width, root.w + 56)
            flickableDirection: Flickable.AutoFlickIfNeeded
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; active: true }
            model: root.rows
            delegate: Loader {
                width: Math.max(list.width, root.w + 56)
                property var entry: modelData
                sourceComponent: modelData.summary ? summaryRow : entryRow
            }
        }
    }

    Component {
        id: entryRow
        Item {
            id: rowItem
            objectName: "inventoryRow"
            readonly property var e: parent ? parent.entry : ({})
            readonly property string key: e.key || ""
            readonly property string name: e.name || ""
            readonly property bool opensAlert: (e.alertID || "") !== ""
            implicitHeight: cells.implicitHeight + 24
            width: parent ? parent.width : 0
            Rectangle {
                anchors.fill: parent
                color: rowItem.e.pending ? Colors.alpha(Colors.red, 0.07) : "transparent"
            }
            Rectangle {
                anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
                height: 1
                color: Colors.alpha(Colors.textPrimary, 0.06)
            }
            MouseArea {
                id: rowArea
                objectName: "rowArea"
                anchors.fill: parent
                enabled: rowItem.opensAlert
                hoverEnabled: true
                cursorShape: rowItem.opensAlert ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: root.openAlert(rowItem.e.alertID)
                ToolTip.visible: rowItem.opensAlert && containsMouse
                ToolTip.text: qsTranslate("Corvane", "Ouvrir l'alerte")
                ToolTip.delay: 500
            }
            Row {
                id: cells
                x: 28; y: 12
                Column {
                    width: root.columns[0]
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "itemName"
                        width: parent.width - 8
                        text: rowItem.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: Colors.textPrimary
                        font: Look.font("JetBrains Mono", 12.5, 400)
                    }
                    Text {
                        width: parent.width - 8
                        text: rowItem.e.subtitle || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                }
                Text {
                    width: root.columns[1]
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowItem.e.signer || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 13, 400)
                }
                Text {
                    objectName: "sinceText"
                    width: root.columns[2]
                    anchors.verticalCenter: parent.verticalCenter
                    text: rowItem.e.since || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13, 400)
                }
                Item {
                    width: root.columns[3]
                    height: stateRow.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    // "Restaurer" goes under the pill when the column is too narrow for both.
                    Flow {
                        id: stateRow
                        width: parent.width
                        spacing: 8
                        readonly property string s: rowItem.e.state || ""
                        Pill {
                            objectName: "statePill"
                            visible: stateRow.s !== "reference"
                            text: rowItem.e.stateLabel || ""
                            size: 12
                            color: rowItem.e.pillColor || Colors.greenSoft
                            border: rowItem.e.pillBorder || Colors.greenSoft
                        }
                        Text {
                            visible: stateRow.s === "reference"
                            text: rowItem.e.stateLabel || ""
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12, 400)
                        }
                        LinkButton {
                            objectName: "restoreButton"
                            visible: stateRow.s === "quarantined"
                            color: Colors.green
                            size: 12
                            text: qsTranslate("Corvane", "Restaurer")
                            onClicked: root.restore(rowItem.key)
                        }
                    }
                }
            }
        }
    }

    Component {
        id: summaryRow
        Item {
            objectName: "referenceSummaryRow"
            width: parent ? parent.width : 0
            implicitHeight: summaryCells.implicitHeight + 24
            readonly property var e: parent ? parent.entry : ({})
            property string line: e.line || ""
            MouseArea {
                id: summaryArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.unfold()
                ToolTip.visible: containsMouse
                ToolTip.text: qsTranslate("Corvane", "Afficher le détail")
                ToolTip.delay: 500
            }
            Row {
                id: summaryCells
                x: 28; y: 12
                Column {
                    width: root.columns[0]
                    spacing: 2
                    Text {
                        text: parent.parent.parent.line
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("JetBrains Mono", 12.5, 400)
                    }
                    Text {
                        text: qsTranslate("Corvane", "Système, en lecture seule")
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                }
                Text {
                    width: root.columns[1]
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.parent.e.signer || ""
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 13, 400)
                }
                Text {
                    width: root.columns[2]
                    anchors.verticalCenter: parent.verticalCenter
                    text: "—"
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13, 400)
                }
                Text {
                    width: root.columns[3]
                    anchors.verticalCenter: parent.verticalCenter
                    text: parent.parent.e.stateLabel || ""
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
            }
        }
    }
}
