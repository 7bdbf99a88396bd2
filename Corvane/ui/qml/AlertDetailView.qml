import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvane.UI

// The expert alert window: one alert's level, rule, time and device, its headline and
// explanation, the facts of its item, the note on changes that came together, and the three
// decisions or the outcome; a link opens how to remove the item by hand.
Rectangle {
    id: root
    objectName: "alertDetailView"
    property string alertID: ""
    property var alert: null
    property bool loading: true
    property string busy: ""          // the decision in flight: "approve", "watch", "stop"
    property var error: undefined     // the text of the last failed decision
    property bool showHowTo: false

    readonly property var store: App.store
    readonly property bool connected: store ? store.link.state === "connected" : false
    readonly property bool hasAlert: alert !== null && alert !== undefined
    readonly property string level: hasAlert ? alert.level : "alarm"
    readonly property var item: hasAlert && alert.items && alert.items.length > 0 ? alert.items[0] : null
    readonly property var detail: hasAlert && alert.detail ? alert.detail : ({})
    readonly property color tileColor: level === "alarm" ? Colors.red
                                     : level === "summary" ? Colors.textMuted : Colors.orange
    readonly property color glyphColor: level === "alarm" ? Colors.redSoft
                                      : level === "summary" ? Colors.textMuted : Colors.orange

    function detailValue(key) {
        var v = detail[key]
        return v !== undefined && v !== null && v !== "" ? String(v) : ""
    }
    function present(v) { return v !== undefined && v !== null && v !== "" }
    function levelTag(l) {
        return l === "alarm" ? AppOps.tr("ALARME") : l === "summary" ? AppOps.tr("RÉSUMÉ")
                                                                     : AppOps.tr("ALERTE")
    }
    function statusColor(s) {
        return s === "approved" ? Colors.greenSoft : s === "watch" ? Colors.orange
             : s === "stopped" ? Colors.textSecondary : Colors.textMuted
    }
    function doneMessage(s) {
        if (s === "approved")
            return AppOps.tr("Vous avez confirmé que c'est vous. L'élément entre dans la photo de référence.")
        if (s === "watch") return AppOps.tr("Reste signalé. Corvane vous le rappellera demain.")
        if (s === "stopped") return AppOps.tr("Arrêté et mis en quarantaine. Restaurable depuis Mon poste.")
        return ""
    }
    readonly property string header: !hasAlert ? AppOps.tr("Corvane — alarme")
                                   : level === "summary" ? AppOps.tr("Corvane — résumé")
                                   : level === "alert" ? AppOps.tr("Corvane — alerte")
                                                       : AppOps.tr("Corvane — alarme")
    readonly property string metaLine: {
        if (!hasAlert) return ""
        var parts = [alert.rule || "",
                     AppOps.dayLabel(alert.at) + " " + AppOps.timeOfDay(alert.at, true)]
        var device = present(alert.device) ? alert.device
                   : (store && store.status ? store.status.device : "")
        if (present(device)) parts.push(device)
        return parts.filter(function(p) { return p !== "" }).join(" · ")
    }
    readonly property string headline: hasAlert ? (detailValue("headline") || alert.title || "") : ""
    readonly property string explanation: hasAlert ? (detailValue("explain") || alert.summary || "") : ""
    readonly property string groupNote: hasAlert ? Expert.groupNote(alert) : ""
    readonly property string footerNote: hasAlert ? Expert.footerNote(alert) : ""

    // One fact: its label and the parts of its value, each {text, mono, color, gap,
    // selectable, tooltip}, with an optional note line under them.
    function part(text, mono, color, extra) {
        var p = {text: text, mono: mono, color: color, gap: 0, selectable: false, tooltip: ""}
        for (var k in extra) p[k] = extra[k]
        return p
    }
    function signerParts() {
        var s = item.signer || {}
        var status = s.status || "unknown"
        if (status === "unsigned") return [part(AppOps.tr("Non signé"), false, Colors.orange)]
        if (status === "invalid") return [part(AppOps.tr("Signature invalide"), false, Colors.redSoft)]
        if (status === "package")
            return [part(AppOps.tr("Fichier d'un paquet %@").replace("%@", s.name || ""), false, Colors.textPrimary)]
        if (status === "unknown")
            return [part(present(s.name) ? s.name : AppOps.tr("Inconnu"), false, Colors.textSecondary)]
        var out = [part(present(s.name) ? s.name : s.apple ? "Apple" : AppOps.tr("Signé"), false, Colors.textPrimary)]
        if (present(s.team_id))
            out.push(part(" " + AppOps.tr("(équipe %@)").replace("%@", s.team_id), false, Colors.textMuted))
        if (s.notarized) out.push(part(" · " + AppOps.tr("notarisé"), false, Colors.textPrimary))
        if (detail["new_publisher"] === "true")
            out.push(part(AppOps.tr("éditeur jamais vu sur ce poste"), false, Colors.orange, {gap: 6}))
        return out
    }
    readonly property var facts: {
        if (!hasAlert || item === null) return []
        var out = []
        out.push({id: "what", label: AppOps.tr("Quoi"), note: "",
                  parts: [part(detailValue("what") || item.path || item.key, true, Colors.textPrimary,
                               {selectable: true})]})
        var runs = detailValue("runs") || (present(item.target) ? item.target : "")
        if (runs !== "")
            out.push({id: "runs", label: AppOps.tr("Lance"), note: detailValue("runs_note"),
                      parts: [part(runs, true, Colors.textPrimary, {selectable: true})]})
        out.push({id: "signed", label: AppOps.tr("Signé"), note: "", parts: signerParts()})
        var placed = detailValue("placed_by")
        if (placed !== "") {
            out.push({id: "placed", label: AppOps.tr("Posé par"), note: "",
                      parts: [part(placed, false, Colors.textPrimary)]})
        } else if (present(item.source)) {
            var when = present(item.first_seen) ? item.first_seen : alert.at
            out.push({id: "placed", label: AppOps.tr("Posé par"), note: "",
                      parts: [part(AppOps.tr("paquet "), false, Colors.textPrimary),
                              part(item.source, true, Colors.textPrimary),
                              part(AppOps.tr(", installé à %@").replace("%@", AppOps.timeOfDay(when, true)),
                                   false, Colors.textPrimary)]})
        }
        if (present(item.sha256))
            out.push({id: "sha", label: AppOps.tr("Empreinte"), note: "",
                      parts: [part("sha256 " + Expert.shortFingerprint(item.sha256), true,
                                   Colors.textSecondary, {selectable: true, tooltip: item.sha256})]})
        return out
    }

    function perform(action) {
        if (!hasAlert) return
        error = undefined
        busy = action
        AppOps.decide(root, alert.id, action, function(err, updated) {
            if (err !== undefined && err !== null) error = err
            else alert = updated
            busy = ""
        })
    }
    function refreshFromKnown() {
        if (!store) return
        var k = store.known[alertID]
        if (k !== undefined) alert = k
    }

    Component.onCompleted: {
        refreshFromKnown()
        if (!store) { loading = false; return }
        loading = true
        AppOps.alert(root, alertID, function(err, found) {
            alert = found !== undefined && found !== null ? found : alert
            loading = false
        })
    }
    Connections {
        target: root.store
        ignoreUnknownSignals: true
        function onKnownChanged() { root.refreshFromKnown() }
    }

    implicitWidth: 880
    implicitHeight: column.implicitHeight
    color: Colors.bgWindow

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // Title band.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 38
            color: Colors.bgRaised
            Text {
                objectName: "headerText"
                anchors.centerIn: parent
                text: root.header
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 13, 400)
            }
            Rectangle {
                anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
                height: 1
                color: Colors.alpha(Colors.textPrimary, 0.08)
            }
        }

        // No alert: loading, or not found.
        Item {
            visible: !root.hasAlert
            Layout.fillWidth: true
            implicitHeight: visible ? 220 : 0
            Spinner { size: 12; anchors.centerIn: parent; visible: root.loading }
            Text {
                objectName: "notFound"
                anchors.centerIn: parent
                visible: !root.loading
                text: AppOps.tr("Alerte introuvable. Elle a peut-être été traitée ailleurs.")
                textFormat: Text.PlainText
                color: Colors.textSecondary
                font: Look.font("Inter Tight", 14, 400)
            }
        }

        // 1. Top: icon tile, level pill and meta line, headline, explanation.
        RowLayout {
            visible: root.hasAlert
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 28
            spacing: 18
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 48
                implicitHeight: 48
                radius: 12
                color: Colors.alpha(root.tileColor, 0.14)
                border.width: 1
                border.color: Colors.alpha(root.tileColor, 0.45)
                ShieldShape {
                    anchors.centerIn: parent
                    width: 24; height: 24
                    strokeColor: root.glyphColor
                    lineWidth: 2
                }
                Canvas {
                    id: bang
                    anchors.centerIn: parent
                    width: 24; height: 24
                    property color c: root.glyphColor
                    onCChanged: requestPaint()
                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = c
                        ctx.lineWidth = 2
                        ctx.lineCap = "round"
                        ctx.beginPath()
                        ctx.moveTo(12, 8); ctx.lineTo(12, 13)
                        ctx.moveTo(12, 16); ctx.lineTo(12, 16.5)
                        ctx.stroke()
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 0
                RowLayout {
                    spacing: 8
                    Pill {
                        objectName: "levelPill"
                        text: root.levelTag(root.level)
                        color: root.glyphColor
                        border: Colors.alpha(root.tileColor, 0.5)
                        mono: true
                        size: 13
                    }
                    Text {
                        objectName: "metaLine"
                        Layout.fillWidth: true
                        text: root.metaLine
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: Colors.textMuted
                        font: Look.font("JetBrains Mono", 12, 400)
                    }
                }
                Text {
                    objectName: "headline"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 4
                    wrapMode: Text.Wrap
                    text: root.headline
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: {
                        var f = Look.font("Inter Tight", 26, 600)
                        f.letterSpacing = -0.26
                        return f
                    }
                }
                Text {
                    objectName: "explanation"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(fontMetrics.height) + 3
                    text: root.explanation
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 14, 400)
                    FontMetrics { id: fontMetrics; font: Look.font("Inter Tight", 14, 400) }
                }
            }
        }

        // 2. Facts.
        Rectangle {
            objectName: "factsTable"
            visible: root.hasAlert && root.facts.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 22
            implicitHeight: visible ? factsColumn.implicitHeight : 0
            radius: 10
            color: "transparent"
            border.width: 1
            border.color: Colors.alpha(Colors.textPrimary, 0.1)
            ColumnLayout {
                id: factsColumn
                width: parent.width
                spacing: 0
                Repeater {
                    model: root.facts
                    delegate: ColumnLayout {
                        objectName: "fact-" + modelData.id
                        Layout.fillWidth: true
                        spacing: 0
                        property string valueText: {
                            var t = ""
                            for (var i = 0; i < modelData.parts.length; ++i) t += modelData.parts[i].text
                            return t
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 11
                            Layout.bottomMargin: 11
                            spacing: 0
                            Text {
                                Layout.preferredWidth: 98 + 32
                                Layout.alignment: Qt.AlignTop
                                leftPadding: 16
                                rightPadding: 16
                                text: modelData.label
                                textFormat: Text.PlainText
                                color: Colors.textMuted
                                font: Look.font("Inter Tight", 13.5, 400)
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                Layout.leftMargin: 16
                                Layout.rightMargin: 16
                                spacing: 3
                                Flow {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Repeater {
                                        model: modelData.parts
                                        delegate: TextEdit {
                                            readOnly: true
                                            selectByMouse: modelData.selectable
                                            leftPadding: modelData.gap
                                            text: modelData.text
                                            textFormat: TextEdit.PlainText
                                            wrapMode: TextEdit.NoWrap
                                            color: modelData.color
                                            selectionColor: Colors.alpha(Colors.green, 0.4)
                                            font: modelData.mono ? Look.font("JetBrains Mono", 12.5, 400)
                                                                 : Look.font("Inter Tight", modelData.gap > 0 ? 12.5 : 13.5, 400)
                                            HoverHandler { id: hover; enabled: modelData.tooltip !== "" }
                                            ToolTipText { visible: hover.hovered; text: modelData.tooltip }
                                        }
                                    }
                                }
                                Text {
                                    visible: modelData.note !== ""
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    text: modelData.note
                                    textFormat: Text.PlainText
                                    color: Colors.textSecondary
                                    font: Look.font("Inter Tight", 12.5, 400)
                                }
                            }
                        }
                        Rectangle {
                            visible: index < root.facts.length - 1
                            Layout.fillWidth: true
                            implicitHeight: 1
                            color: Colors.alpha(Colors.textPrimary, 0.08)
                        }
                    }
                }
            }
        }

        // 3. Grouping note.
        Rectangle {
            visible: root.hasAlert && root.groupNote !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 14
            implicitHeight: visible ? groupRow.implicitHeight + 20 : 0
            radius: 8
            color: Colors.bgDeepest
            RowLayout {
                id: groupRow
                x: 14; y: 10
                width: parent.width - 28
                spacing: 10
                Canvas {
                    implicitWidth: 16; implicitHeight: 16
                    onPaint: {
                        var ctx = getContext("2d")
                        ctx.reset()
                        ctx.strokeStyle = Colors.textMuted
                        ctx.lineWidth = 1.4
                        ctx.lineCap = "round"
                        ctx.beginPath()
                        ctx.arc(8, 8, 7.3, 0, 2 * Math.PI)
                        ctx.stroke()
                        ctx.beginPath()
                        ctx.moveTo(8, 4.5); ctx.lineTo(8, 8); ctx.lineTo(10, 9.3)
                        ctx.stroke()
                    }
                }
                Text {
                    objectName: "groupNote"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.groupNote
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13, 400)
                }
            }
        }

        // 4. Actions.
        ColumnLayout {
            visible: root.hasAlert
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 22
            Layout.bottomMargin: 26
            spacing: 10
            RowLayout {
                objectName: "decisionRow"
                visible: root.hasAlert && root.alert.status === "open"
                enabled: root.busy === "" && root.connected
                Layout.fillWidth: true
                spacing: 10
                FilledButton {
                    objectName: "approveButton"
                    fill: Colors.green
                    textColor: Colors.bgDeepest
                    text: AppOps.tr("C'est moi, approuver")
                    leftPadding: 18 + (root.busy === "approve" ? 20 : 0)
                    Spinner { size: 12; visible: root.busy === "approve"; x: 18; anchors.verticalCenter: parent.verticalCenter; color: Colors.bgDeepest }
                    onClicked: root.perform("approve")
                }
                OutlineButton {
                    objectName: "watchButton"
                    text: AppOps.tr("Je ne sais pas")
                    leftPadding: 18 + (root.busy === "watch" ? 20 : 0)
                    Spinner { size: 12; visible: root.busy === "watch"; x: 18; anchors.verticalCenter: parent.verticalCenter }
                    onClicked: root.perform("watch")
                }
                FilledButton {
                    objectName: "stopButton"
                    fill: Colors.red
                    textColor: Colors.bgDeepest
                    text: AppOps.tr("Arrêter et mettre en quarantaine")
                    leftPadding: 18 + (root.busy === "stop" ? 20 : 0)
                    Spinner { size: 12; visible: root.busy === "stop"; x: 18; anchors.verticalCenter: parent.verticalCenter; color: Colors.bgDeepest }
                    onClicked: root.perform("stop")
                }
                Item { Layout.fillWidth: true }
                HowToLink { objectName: "howToLink"; view: root }
            }
            RowLayout {
                objectName: "decidedRow"
                visible: root.hasAlert && root.alert.status !== "open"
                Layout.fillWidth: true
                spacing: 12
                Pill {
                    objectName: "statusPill"
                    text: root.hasAlert ? Labels.alertStatus(root.alert.status) : ""
                    color: root.hasAlert ? root.statusColor(root.alert.status) : Colors.textMuted
                    size: 13
                }
                Text {
                    objectName: "doneMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.hasAlert ? root.doneMessage(root.alert.status) : ""
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13.5, 400)
                }
                OutlineButton {
                    objectName: "openPosteButton"
                    visible: root.hasAlert && root.alert.status === "stopped"
                    text: AppOps.tr("Ouvrir Mon poste")
                    onClicked: if (App.windows)
                        App.windows.openPoste(root.item ? AppOps.kindCategory(root.item.kind) : "")
                }
                HowToLink { objectName: "howToLinkDecided"; view: root }
            }
            ErrorLine { objectName: "errorLine"; Layout.fillWidth: true; text: root.error }
        }

        // 5. Footer.
        Rectangle {
            visible: root.hasAlert
            Layout.fillWidth: true
            implicitHeight: visible ? footerText.implicitHeight + 24 : 0
            color: Colors.bgSunken
            Rectangle {
                anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
                height: 1
                color: Colors.alpha(Colors.textPrimary, 0.08)
            }
            Text {
                id: footerText
                objectName: "footerNote"
                x: 32; y: 12
                width: parent.width - 64
                wrapMode: Text.Wrap
                text: root.footerNote
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12, 400)
            }
        }
    }
}
