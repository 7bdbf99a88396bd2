import QtQuick
import QtQuick.Layouts
import Corvane.UI

// "Mon poste": the inventory of each category, the quarantine and the journal of alerts,
// with a sidebar of sections, a filter, and the reference and version in the footer.
Rectangle {
    id: root
    objectName: "posteView"
    readonly property var store: App.store
    property string section: "startup"   // a category's text, "quarantine" or "journal"
    property var entries: []
    property var journal: []
    property bool loading: false
    property var error: undefined
    property string filter: ""
    property bool showReference: false
    property int reloadToken: 0
    // The identity of the current load; a load applies its results only while it is current.
    property int loadGeneration: 0

    readonly property var counts: store ? store.counts : undefined
    readonly property var status: store ? store.status : undefined
    readonly property bool hasStatus: status !== undefined && status !== null
    readonly property bool isCategory: section !== "quarantine" && section !== "journal"

    function count(c) {
        var e = counts ? counts[c] : undefined
        return {total: e ? e.total : 0, pending: e ? e.pending : 0}
    }
    function pendingColor(c) {
        var list = store ? store.openAlerts : []
        for (var i = 0; i < list.length; ++i) {
            var a = list[i]
            if (a.level !== "alarm" || !a.items) continue
            for (var j = 0; j < a.items.length; ++j)
                if (AppOps.kindCategory(a.items[j].kind) === c) return Colors.redSoft
        }
        return Colors.orange
    }
    function categoryBadge(c) {
        var n = count(c)
        if (c === "protections")
            return {text: (n.total - n.pending) + "/" + n.total,
                    color: n.pending !== 0 || n.total < 1 ? Colors.orange : Colors.greenSoft}
        if (n.pending < 1) return {text: String(n.total), color: Colors.textMuted}
        return {text: String(n.pending), color: pendingColor(c)}
    }
    readonly property string sectionTitle: section === "startup" ? AppOps.tr("Démarrage automatique")
                                         : section === "quarantine" ? AppOps.tr("Quarantaine")
                                         : section === "journal" ? AppOps.tr("Journal")
                                         : AppOps.categoryTitle(section)
    readonly property string sectionSubtitle: {
        if (section === "quarantine")
            return AppOps.tr("Éléments arrêtés par Corvane, gardés avec leur empreinte et leur emplacement d'origine")
        if (section === "journal") return AppOps.tr("Toutes les alertes de ce poste, plus récentes d'abord")
        var n = counts ? count(section).total : entries.length
        return AppOps.categorySubtitle(section) + " · " + n + AppOps.tr(" éléments")
    }
    readonly property string baselineLine: hasStatus && status.baseline_at
        ? AppOps.tr("Photo de référence signée · prise le ") + AppOps.shortDate(status.baseline_at) + " "
          + AppOps.timeOfDay(status.baseline_at, false) + " · " + status.items + AppOps.tr(" éléments")
        : AppOps.tr("Pas encore de photo de référence")
    readonly property string versionText: "corvaned " + (hasStatus ? status.version : "—")

    // The filters: blanks around removed, any case.
    readonly property string query: filter.replace(/^[ \t]+|[ \t]+$/g, "").toLowerCase()
    function has(text, q) { return String(text || "").toLowerCase().indexOf(q) >= 0 }
    readonly property var filteredEntries: {
        var q = query
        if (q === "") return entries
        return entries.filter(function(e) {
            var i = e.item
            return has(i.name, q) || has(i.key, q) || has(i.path, q) ||
                   has(AppOps.signerLabel(i), q) || has(AppOps.itemSubtitle(i), q)
        })
    }
    readonly property var filteredJournal: {
        var q = query
        if (q === "") return journal
        return journal.filter(function(a) {
            if (has(a.title, q) || has(a.summary, q) || has(a.rule, q)) return true
            var items = a.items || []
            for (var i = 0; i < items.length; ++i) if (has(items[i].name, q)) return true
            return false
        })
    }

    function applyPending() {
        var p = PosteSelection.take()
        if (p !== "") section = p
    }
    function load() {
        if (!store) return
        var generation = ++loadGeneration
        var forSection = section
        function current() { return generation === root.loadGeneration && forSection === root.section }
        loading = true
        error = undefined
        function fail(err) {
            if (!current()) return
            error = err
            loading = false
        }
        if (forSection === "journal") {
            AppOps.allAlerts(root, function(err, list) {
                if (!current()) return
                if (err) return fail(err)
                journal = Expert.sortByTimeDescending(list)
                loading = false
            })
        } else if (forSection === "quarantine") {
            var cats = AppOps.categories()
            var collected = []
            function step(i) {
                if (!current()) return
                if (i === cats.length) {
                    entries = collected
                    loading = false
                    return
                }
                AppOps.inventory(root, cats[i], function(err, list) {
                    if (!current()) return
                    if (err) return fail(err)
                    for (var k = 0; k < list.length; ++k)
                        if (list[k].state === "quarantined") collected.push(list[k])
                    step(i + 1)
                })
            }
            step(0)
        } else {
            AppOps.inventory(root, forSection, function(err, list) {
                if (!current()) return
                if (err) return fail(err)
                entries = list
                loading = false
            })
        }
    }
    function restoreEntry(key) {
        AppOps.restore(root, key, function(err) {
            if (err) error = err
            else load()
        })
    }

    onSectionChanged: { showReference = false; load() }
    onReloadTokenChanged: load()
    Component.onCompleted: { applyPending(); load() }
    Connections {
        target: PosteSelection
        function onPendingChanged() { if (PosteSelection.pending !== "") root.applyPending() }
    }
    Connections {
        target: root.store
        ignoreUnknownSignals: true
        function onCountsChanged() { root.reloadToken += 1 }
    }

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
                    text: AppOps.tr("Mon poste")
                }
                Repeater {
                    model: AppOps.categories()
                    delegate: SidebarButton {
                        objectName: "side-" + modelData
                        readonly property var badge: { root.counts; root.store ? root.store.openAlerts : null
                                                       return root.categoryBadge(modelData) }
                        title: AppOps.categoryTitle(modelData)
                        selected: root.section === modelData
                        trailingText: badge.text
                        trailingColor: badge.color
                        onClicked: root.section = modelData
                    }
                }
                Item { Layout.fillHeight: true; Layout.minimumHeight: 12 }
                SidebarButton {
                    objectName: "side-quarantine"
                    title: AppOps.tr("Quarantaine")
                    selected: root.section === "quarantine"
                    trailingText: String(root.hasStatus ? root.status.quarantined : 0)
                    trailingColor: Colors.textMuted
                    onClicked: root.section = "quarantine"
                }
                SidebarButton {
                    objectName: "side-journal"
                    title: AppOps.tr("Journal")
                    selected: root.section === "journal"
                    onClicked: root.section = "journal"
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
                        text: root.sectionTitle
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 22, 600)
                    }
                    Text {
                        objectName: "sectionSubtitle"
                        Layout.fillWidth: true
                        text: root.sectionSubtitle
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
                    text: root.filter
                    onTextChanged: root.filter = text
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.alpha(Colors.textPrimary, 0.08) }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                JournalTable {
                    objectName: "journalTable"
                    anchors.fill: parent
                    visible: root.section === "journal"
                    alerts: root.filteredJournal
                }
                InventoryTable {
                    objectName: "inventoryTable"
                    anchors.fill: parent
                    visible: root.section !== "journal"
                    entries: root.filteredEntries
                    showReference: root.showReference
                    filtering: root.filter !== ""
                    onUnfold: root.showReference = true
                    onRestore: function(key) { root.restoreEntry(key) }
                }
                Spinner {
                    size: 12
                    objectName: "loadingIndicator"
                    anchors.centerIn: parent
                    visible: root.loading && root.entries.length === 0 && root.journal.length === 0
                }
                ErrorLine {
                    objectName: "posteError"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 40)
                    text: !(root.loading && root.entries.length === 0 && root.journal.length === 0)
                          ? root.error : undefined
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
                    text: root.baselineLine
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "versionText"
                    text: root.versionText
                    textFormat: Text.PlainText
                    color: Colors.textMuted
                    font: Look.font("JetBrains Mono", 12, 400)
                }
            }
        }
    }
}
