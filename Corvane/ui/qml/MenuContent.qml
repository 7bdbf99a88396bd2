import QtQuick
import QtQuick.Layouts
import Corvane.UI

// The expert panel under the menu-bar icon: the service's state, the open alerts worst first,
// the counters and the menu of actions. It keeps nothing of its own: everything comes from the
// store and goes back to it, to the window manager or to the expertMode default.
Rectangle {
    id: root
    readonly property var store: App.store
    readonly property var windows: App.windows
    readonly property var link: store ? store.link : ({state: "connecting", reason: ""})
    readonly property bool connected: link.state === "connected"
    readonly property var status: store ? store.status : undefined
    readonly property bool hasStatus: status !== undefined && status !== null
    readonly property var openAlerts: store ? store.openAlerts : []
    readonly property var sorted: Expert.sortBySeverity(openAlerts)
    readonly property var pending: sorted.filter(function(a) { return a.level !== "summary" })
    readonly property int summaries: openAlerts.length - pending.length
    readonly property bool scanning: store ? store.scanning : false
    readonly property bool exporting: store ? store.exporting : false
    readonly property bool serviceInstalled: store ? store.serviceInstalled : false
    readonly property bool serviceBusy: store ? store.serviceBusy : false
    readonly property var serviceError: store ? store.serviceError : undefined
    readonly property bool isMock: store ? store.isMock : false
    // Recomputed on every change of the store: the update banner's condition.
    readonly property bool updateAvailable: {
        root.status; root.link; root.serviceInstalled
        return AppOps.serviceUpdateAvailable()
    }
    // The moment the status line measures the last scan against; advanced every 10 seconds.
    property double now: Date.now()

    readonly property string statusLine: {
        if (link.state === "connecting") return AppOps.tr("Connexion au service…")
        if (link.state === "down") return AppOps.tr("Service arrêté · surveillance suspendue")
        if (scanning) return AppOps.tr("Analyse en cours…")
        if (hasStatus && status.last_scan)
            return AppOps.tr("Surveillance active · relevé %@")
                         .replace("%@", AppOps.relativeAge(status.last_scan, now))
        return AppOps.tr("Surveillance active")
    }

    function openAlert(id) { if (windows) windows.openAlert(id, -1) }
    function openPoste() { if (windows) windows.openPoste("") }
    function count(n) { return hasStatus ? String(n) : "—" }

    implicitWidth: 380
    implicitHeight: column.implicitHeight
    width: 380
    color: Colors.bgRaised

    Timer {
        interval: 10000
        repeat: true
        running: true
        onTriggered: root.now = Date.now()
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: root.connected && !root.scanning
        onActivated: AppOps.scanNow()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: AppOps.quit()
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 16
            Layout.bottomMargin: 14
            spacing: 12
            LogoTile { size: 36; radius: 9 }
            ColumnLayout {
                spacing: 1
                Text {
                    text: AppOps.tr("Corvane")
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 15, 600)
                }
                Text {
                    objectName: "statusLine"
                    text: root.statusLine
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    color: Colors.textMuted
                    font: Look.font("Inter Tight", 12, 400)
                }
            }
            Item { Layout.fillWidth: true }
            Pill {
                objectName: "hubBadge"
                visible: root.connected && root.hasStatus
                mono: true
                size: 12
                readonly property string hub: root.hasStatus ? root.status.hub : "off"
                text: hub === "ok" ? "hub ✓" : hub === "error" ? "hub ✕" : "hub —"
                color: hub === "ok" ? Colors.greenSoft : hub === "error" ? Colors.redSoft
                                                                         : Colors.textMuted
                border: hub === "ok" ? Colors.alpha(Colors.greenSoft, 0.4)
                      : hub === "error" ? Colors.alpha(Colors.red, 0.5)
                                        : Colors.alpha(Colors.textPrimary, 0.2)
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }

        // The wrong-copy card's place.
        Loader {
            objectName: "wrongCopySlot"
            Layout.fillWidth: true
            active: root.store !== null && !root.isMock && !AppOps.isInApplicationsFolder()
            source: active ? "WrongCopyCard.qml" : ""
        }

        // Update banner.
        Item {
            objectName: "updateBanner"
            visible: root.connected && root.updateAvailable
            Layout.fillWidth: true
            implicitHeight: visible ? banner.implicitHeight + 10 : 0
            Rectangle {
                id: banner
                x: 10; y: 10
                width: parent.width - 20
                implicitHeight: bannerRow.implicitHeight + 24
                radius: 8
                color: Colors.alpha(Colors.orange, 0.08)
                border.width: 1
                border.color: Colors.alpha(Colors.orange, 0.35)
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    Dot { color: Colors.orange; size: 8 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: AppOps.tr("Nouvelle version du service")
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 13, 600)
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: AppOps.tr("L'app est en %@, le service en %@.")
                                      .replace("%@", AppOps.appVersion())
                                      .replace("%@", root.hasStatus ? root.status.version : "?")
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 11.5, 400)
                        }
                        ErrorLine { Layout.fillWidth: true; text: root.serviceError }
                    }
                    Item { Layout.minimumWidth: 6; Layout.fillWidth: false }
                    SmallButton {
                        objectName: "updateButton"
                        enabled: !root.serviceBusy
                        color: Colors.textPrimary
                        text: AppOps.tr("Mettre à jour")
                        leftPadding: 10 + (root.serviceBusy ? 18 : 0)
                        Spinner {
                            size: 12
                            visible: root.serviceBusy
                            x: 10; anchors.verticalCenter: parent.verticalCenter
                        }
                        onClicked: AppOps.installService()
                    }
                }
            }
        }

        // Open alerts.
        ColumnLayout {
            objectName: "alertSection"
            visible: root.connected
            Layout.fillWidth: true
            spacing: 0
            SectionLabel {
                objectName: "alertHeading"
                Layout.leftMargin: 18
                Layout.topMargin: 10
                Layout.bottomMargin: 4
                text: AppOps.tr("À traiter · %lld").replace("%lld", String(root.pending.length))
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 8
                spacing: 4
                Repeater {
                    model: root.pending.slice(0, 5)
                    delegate: AlertRow {
                        objectName: "alertRow"
                        alert: modelData
                        onClicked: root.openAlert(modelData.id)
                    }
                }
                Item {
                    objectName: "moreAlertsLine"
                    visible: root.pending.length >= 6
                    Layout.fillWidth: true
                    implicitHeight: moreText.implicitHeight + 8
                    property string text: moreText.text
                    Text {
                        id: moreText
                        x: 10; y: 4
                        width: parent.width - 20
                        text: AppOps.tr("et %lld autres…").replace("%lld", String(root.pending.length - 5))
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12.5, 400)
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.openPoste() }
                }
                Rectangle {
                    objectName: "nothingPending"
                    visible: root.pending.length === 0
                    Layout.fillWidth: true
                    implicitHeight: emptyText.implicitHeight + 20
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Colors.alpha(Colors.textPrimary, 0.08)
                    Text {
                        id: emptyText
                        x: 10; y: 10
                        width: parent.width - 20
                        wrapMode: Text.Wrap
                        text: AppOps.tr("Rien à traiter. Tout ce qui tourne sur ce Mac a été décidé par vous.")
                        textFormat: Text.PlainText
                        color: Colors.textSecondary
                        font: Look.font("Inter Tight", 13, 400)
                    }
                }
                Item {
                    objectName: "summaryLine"
                    visible: root.summaries >= 1
                    Layout.fillWidth: true
                    implicitHeight: summaryRow.implicitHeight + 8
                    property string text: summaryText.text
                    RowLayout {
                        id: summaryRow
                        x: 10; y: 4
                        width: parent.width - 20
                        spacing: 8
                        Dot { color: Colors.textMuted; size: 6 }
                        Text {
                            id: summaryText
                            text: AppOps.tr("%lld pour le rapport du jour").replace("%lld", String(root.summaries))
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12.5, 400)
                        }
                        Item { Layout.fillWidth: true }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            PosteSelection.pending = "journal"
                            root.openPoste()
                        }
                    }
                }
            }
        }

        // Counters.
        ColumnLayout {
            visible: root.connected
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            spacing: 0
            Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                spacing: 8
                Repeater {
                    model: [
                        {label: AppOps.tr("Éléments suivis"), key: "items"},
                        {label: AppOps.tr("Approuvés ce mois"), key: "approved_month"},
                        {label: AppOps.tr("En quarantaine"), key: "quarantined"}
                    ]
                    delegate: ColumnLayout {
                        objectName: "counter"
                        property string value: root.count(root.hasStatus ? root.status[modelData.key] : 0)
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 2
                        Text {
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12, 400)
                        }
                        Text {
                            text: parent.value
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("JetBrains Mono", 15, 400)
                        }
                    }
                }
            }
        }

        // Service card.
        Item {
            objectName: "serviceCard"
            visible: !root.connected
            Layout.fillWidth: true
            implicitHeight: visible ? card.implicitHeight + 20 : 0
            Rectangle {
                id: card
                x: 10; y: 10
                width: parent.width - 20
                implicitHeight: cardColumn.implicitHeight + 24
                radius: 8
                color: Colors.alpha(Colors.bgDeepest, 0.5)
                border.width: 1
                border.color: Colors.alpha(Colors.textPrimary, 0.10)
                ColumnLayout {
                    id: cardColumn
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 8
                    RowLayout {
                        spacing: 8
                        Dot { color: Colors.textMuted; size: 8 }
                        Text {
                            objectName: "serviceCardTitle"
                            text: root.link.state === "connecting" ? AppOps.tr("Connexion au service…")
                                : root.serviceInstalled ? AppOps.tr("Le service Corvane ne tourne pas")
                                                        : AppOps.tr("Corvane n'est pas encore installé")
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 14, 600)
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: root.serviceInstalled
                              ? AppOps.tr("Tant que le service ne tourne pas, rien n'est relevé et aucune alerte ne part.")
                              : AppOps.tr("Installez le service de surveillance : macOS demande le mot de passe d'un administrateur, une seule fois.")
                        textFormat: Text.PlainText
                        color: Colors.textSecondary
                        font: Look.font("Inter Tight", 12.5, 400)
                    }
                    TextEdit {
                        objectName: "serviceEndpoint"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: { root.store; return AppOps.endpoint() }
                        textFormat: TextEdit.PlainText
                        color: Colors.textMuted
                        selectionColor: Colors.alpha(Colors.green, 0.4)
                        font: Look.font("JetBrains Mono", 11, 400)
                    }
                    Text {
                        objectName: "downMessage"
                        Layout.fillWidth: true
                        visible: root.link.state === "down"
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        text: root.link.reason || ""
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 12, 400)
                    }
                    RowLayout {
                        Layout.topMargin: 2
                        spacing: 8
                        SmallButton {
                            objectName: "restartButton"
                            visible: root.serviceInstalled
                            enabled: !root.serviceBusy
                            color: Colors.textPrimary
                            text: AppOps.tr("Redémarrer le service")
                            onClicked: AppOps.restartService()
                        }
                        SmallButton {
                            objectName: "retryButton"
                            visible: root.serviceInstalled
                            color: Colors.textPrimary
                            text: AppOps.tr("Réessayer")
                            onClicked: AppOps.reconnect()
                        }
                        SmallButton {
                            objectName: "installButton"
                            visible: !root.serviceInstalled
                            color: Colors.textPrimary
                            text: AppOps.tr("Installer…")
                            onClicked: if (root.windows) root.windows.openOnboarding()
                        }
                        Spinner { size: 12; visible: root.serviceBusy }
                    }
                    ErrorLine { Layout.fillWidth: true; text: root.serviceError }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.alpha(Colors.textPrimary, 0.10) }

        // Menu.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 6
            spacing: 0
            MenuItem {
                objectName: "menuScan"
                title: AppOps.tr("Analyser maintenant")
                shortcut: "⌘R"
                enabled: root.connected && !root.scanning
                onTriggered: AppOps.scanNow()
            }
            MenuItem {
                objectName: "menuExport"
                title: root.exporting ? AppOps.tr("Export des preuves…") : AppOps.tr("Exporter les preuves…")
                enabled: root.connected && !root.exporting
                onTriggered: AppOps.exportEvidence()
            }
            MenuItem {
                objectName: "menuPoste"
                title: AppOps.tr("Mon poste…")
                enabled: root.connected
                onTriggered: root.openPoste()
            }
            MenuItem {
                objectName: "menuChannels"
                title: AppOps.tr("Canaux d'alerte…")
                onTriggered: if (root.windows) root.windows.openChannels()
            }
            MenuItem {
                objectName: "menuSettings"
                title: AppOps.tr("Réglages…")
                onTriggered: if (root.windows) root.windows.openSettings()
            }
            MenuItem {
                objectName: "menuSimple"
                title: AppOps.tr("Revenir au mode simple")
                onTriggered: {
                    if (App.prefs) App.prefs.expertMode = false
                    if (root.windows) root.windows.scheduleExpertModeChange()
                }
            }
        }
    }
}
