import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.UI

// The inventory of a category or the quarantine: what needs a decision first, the reference
// items folded into one row until the owner unfolds them, restore and open-alert.
Item {
    id: root
    property var entries: []
    property bool showReference: false
    property bool filtering: false
    signal restore(string key)
    signal unfold()

    readonly property var store: App.store
    readonly property var sorted: Expert.sortEntries(entries)
    readonly property var mainRows: sorted.filter(function(e) { return e.state !== "reference" })
    readonly property var referenceRows: sorted.filter(function(e) { return e.state === "reference" })
    readonly property bool unfolded: filtering || showReference
    readonly property var rows: {
        var out = mainRows.slice()
        if (referenceRows.length > 0) {
            if (unfolded) out = out.concat(referenceRows)
            else out.push({summary: true})
        }
        return out
    }
    // Column widths: W is the width less the rows' padding, at least 400.
    readonly property real w: Math.max(400, width - 56)
    readonly property var columns: [w * 2.4 / 5.8, w * 1.3 / 5.8, w * 1.0 / 5.8, w * 1.1 / 5.8]

    function sinceText(e) {
        if (e.state === "reference") return "—"
        if (e.state === "baseline") return AppOps.tr("photo initiale")
        return e.item.first_seen ? AppOps.dayLabel(e.item.first_seen) : "—"
    }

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
                    model: [AppOps.tr("Élément"), AppOps.tr("Signé par"), AppOps.tr("Depuis"),
                            AppOps.tr("Statut")]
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
            visible: root.entries.length === 0
            Layout.fillWidth: true
            // Takes the rest of the height, so that the header stays at the top.
            Layout.fillHeight: true
            Layout.margins: 28
            verticalAlignment: Text.AlignTop
            text: AppOps.tr("Rien dans cette catégorie.")
            textFormat: Text.PlainText
            color: Colors.textMuted
            font: Look.font("Inter Tight", 13, 400)
        }
        ListView {
            id: list
            objectName: "inventoryList"
            visible: root.entries.length > 0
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
            readonly property var item: e.item || ({})
            readonly property string key: item.key || ""
            readonly property string name: item.name || ""
            readonly property var openAlert: {
                root.store ? root.store.openAlerts : null
                return e.state === "pending" ? AppOps.firstOpenAlert(key) : undefined
            }
            readonly property bool opensAlert: openAlert !== undefined && openAlert !== null
            implicitHeight: cells.implicitHeight + 24
            width: parent ? parent.width : 0
            Rectangle {
                anchors.fill: parent
                color: rowItem.e.state === "pending" ? Colors.alpha(Colors.red, 0.07) : "transparent"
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
                onClicked: if (App.windows) App.windows.openAlert(rowItem.openAlert.id, -1)
                ToolTip.visible: rowItem.opensAlert && containsMouse
                ToolTip.text: AppOps.tr("Ouvrir l'alerte")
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
                        text: AppOps.itemSubtitle(rowItem.item)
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
                    text: AppOps.signerLabel(rowItem.item)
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
                    text: root.sinceText(rowItem.e)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13, 400)
                }
                Item {
                    width: root.columns[3]
                    height: stateRow.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Row {
                        id: stateRow
                        spacing: 8
                        readonly property string s: rowItem.e.state || ""
                        Pill {
                            objectName: "statePill"
                            visible: stateRow.s !== "reference"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Labels.itemState(stateRow.s)
                            size: 12
                            color: stateRow.s === "quarantined" ? Colors.textSecondary
                                 : stateRow.s === "watch" ? Colors.orange
                                 : stateRow.s === "pending" ? Colors.redSoft : Colors.greenSoft
                            border: stateRow.s === "quarantined" ? Colors.alpha(Colors.textPrimary, 0.25)
                                  : stateRow.s === "watch" ? Colors.alpha(Colors.orange, 0.45)
                                  : stateRow.s === "pending" ? Colors.alpha(Colors.red, 0.5)
                                                             : Colors.alpha(Colors.greenSoft, 0.4)
                        }
                        Text {
                            visible: stateRow.s === "reference"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Labels.itemState("reference")
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12, 400)
                        }
                        LinkButton {
                            objectName: "restoreButton"
                            visible: stateRow.s === "quarantined"
                            anchors.verticalCenter: parent.verticalCenter
                            color: Colors.green
                            size: 12
                            text: AppOps.tr("Restaurer")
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
            property string line: Expert.referenceSummaryLine(root.referenceRows)
            MouseArea {
                id: summaryArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.unfold()
                ToolTip.visible: containsMouse
                ToolTip.text: AppOps.tr("Afficher le détail")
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
                        text: AppOps.tr("Système, en lecture seule")
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                }
                Text {
                    width: root.columns[1]
                    anchors.verticalCenter: parent.verticalCenter
                    text: Expert.referenceSummarySigner(root.referenceRows)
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
                    text: Labels.itemState("reference")
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
            }
        }
    }
}
