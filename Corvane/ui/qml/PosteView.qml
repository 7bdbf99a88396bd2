import QtQuick
import QtQuick.Layouts
import Corvane.UI

// "Mon poste": the inventory of each category, the quarantine and the journal of alerts,
// with a sidebar of sections, a filter, and the reference and version in the footer.
Rectangle {
    id: root
    objectName: "posteView"
    PosteModel { id: poste; objectName: "posteModel" }
    // A category's text, "quarantine" or "journal".
    property alias section: poste.section
    property alias filter: poste.filter

    implicitWidth: 1080
    implicitHeight: 660
    color: Colors.bgWindow

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            Layout.preferredWidth: 230
            Layout.fillHeight: true
            color: Colors.bgSunken
            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 14
                anchors.bottomMargin: 14
                spacing: 2
                Item { implicitHeight: 30 }
                SectionLabel {
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.bottomMargin: 6
                    text: qsTranslate("Corvane", "Mon poste")
                }
                Repeater {
                    model: poste.sidebar
                    delegate: SidebarButton {
                        objectName: "side-" + modelData.section
                        title: modelData.title
                        selected: poste.section === modelData.section
                        trailingText: modelData.badge
                        trailingColor: Colors[modelData.badgeColor]
                        onClicked: poste.section = modelData.section
                    }
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 12 }
                SidebarButton {
                    objectName: "side-quarantine"
                    title: qsTranslate("Corvane", "Quarantaine")
                    selected: poste.section === "quarantine"
                    trailingText: poste.quarantineBadge
                    trailingColor: Colors.textMuted
                    onClicked: poste.section = "quarantine"
                }
                SidebarButton {
                    objectName: "side-journal"
                    title: qsTranslate("Corvane", "Journal")
                    selected: poste.isJournal
                    onClicked: poste.section = "journal"
                }
            }
        }
        Rectangle { Layout.preferredWidth: 1; Layout.fillHeight: true; color: Colors.alpha(Colors.textPrimary, 0.08) }

        // Detail pane.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.topMargin: 22
                Layout.bottomMargin: 16
                spacing: 0
                ColumnLayout {
                    Layout.alignment: Qt.AlignBottom
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "sectionTitle"
                        text: poste.sectionTitle
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 22, 600)
                    }
                    Text {
                        objectName: "sectionSubtitle"
                        Layout.fillWidth: true
                        text: poste.sectionSubtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 13, 400)
                    }
                }
                Item { Layout.minimumWidth: 16 }
                FilterField {
                    objectName: "filterField"
                    Layout.alignment: Qt.AlignBottom
                    text: poste.filter
                    onTextChanged: poste.filter = text
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.alpha(Colors.textPrimary, 0.08) }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                JournalTable {
                    objectName: "journalTable"
                    anchors.fill: parent
                    visible: poste.isJournal
                    alerts: poste.journalRows
                    onOpenAlert: function(id) { poste.openAlert(id) }
                }
                InventoryTable {
                    objectName: "inventoryTable"
                    anchors.fill: parent
                    visible: !poste.isJournal
                    rows: poste.inventoryRows
                    onUnfold: poste.unfold()
                    onRestore: function(key) { poste.restore(key) }
                    onOpenAlert: function(id) { poste.openAlert(id) }
                }
                Spinner {
                    size: 12
                    objectName: "loadingIndicator"
                    anchors.centerIn: parent
                    visible: poste.spinnerShown
                }
                ErrorLine {
                    objectName: "posteError"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 40)
                    text: poste.shownError
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.alpha(Colors.textPrimary, 0.08) }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Text {
                    objectName: "baselineLine"
                    text: poste.baselineLine
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "versionText"
                    text: poste.versionText
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("JetBrains Mono", 12, 400)
                }
            }
        }
    }
}
