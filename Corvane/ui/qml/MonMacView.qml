import QtQuick
import QtQuick.Controls.Basic
import Corvane.UI

// "Mon Mac": the ten domains at a glance, the open findings as cards and what starts with
// the Mac grouped by publisher. Everything is worked out by the model from the store.
Item {
    id: view
    objectName: "monMacView"
    property QtObject store: App.store
    readonly property var startup: mm.startup
    property bool showAllStartup: false
    property string hovered: ""          // a category's raw value, "" for none
    property bool scrolls: true

    implicitWidth: 1000
    implicitHeight: scrolls ? 760 : column.implicitHeight

    MonMacModel {
        id: mm
        store: view.store
        showAll: view.showAllStartup
    }
    // For tests and the window's picture.
    readonly property alias monMac: mm
    readonly property alias contentColumn: column
    readonly property alias flickable: flick

    function domainOf(category) {
        for (var i = 0; i < mm.domains.length; ++i)
            if (mm.domains[i].category === category) return mm.domains[i]
        return null
    }
    function border(verdict, highlighted) {
        if (verdict === "danger") return Colors.alpha(Colors.crimson, highlighted ? 0.6 : 0.3)
        if (verdict === "check") return Colors.alpha(Colors.amber, highlighted ? 0.6 : 0.3)
        return Colors.alpha(Colors.textPrimary, highlighted ? 0.2 : 0.08)
    }

    Rectangle { anchors.fill: parent; color: Colors.bgWindow }

    Flickable {
        id: flick
        anchors.fill: parent
        interactive: view.scrolls
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // Shown while the content is taller than the window, so that the owner sees it scrolls.
        ScrollBar.vertical: ScrollBar {
            objectName: "monMacScrollBar"
            policy: view.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            active: view.scrolls
        }

        Column {
            id: column
            x: 36
            width: flick.width - 72
            topPadding: 44
            bottomPadding: 32
            spacing: 26

            // Header row, on the bottom edges.
            Item {
                width: parent.width
                height: Math.max(heading.implicitHeight, actions.implicitHeight)
                Column {
                    id: heading
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    spacing: 4
                    Text {
                        text: qsTranslate("Corvane", "Mon Mac")
                        textFormat: Text.PlainText
                        color: Colors.textPrimary
                        font: Look.font("Inter Tight", 28, 600)
                    }
                    Text {
                        objectName: "freshness"
                        text: mm.freshness
                        textFormat: Text.PlainText
                        color: Colors.textMuted
                        font: Look.font("Inter Tight", 14, 400)
                    }
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    spacing: 8
                    LinkButton {
                        objectName: "expertLink"
                        anchors.verticalCenter: scanButton.verticalCenter
                        text: qsTranslate("Corvane", "Passer en mode expert")
                        color: Colors.textSecondary
                        size: 13
                        onClicked: mm.switchToExpert()
                    }
                    OutlineButton {
                        id: scanButton
                        objectName: "scanButton"
                        text: qsTranslate("Corvane", "Vérifier maintenant")
                        enabled: mm.scanEnabled
                        onClicked: mm.scanNow()
                        contentItem: Row {
                            spacing: 6
                            BusyIndicator {
                                visible: mm.scanning
                                running: mm.scanning
                                width: visible ? 14 : 0
                                height: 14
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: scanButton.text
                                textFormat: Text.PlainText
                                color: Colors.textPrimary
                                font: Look.font("Inter Tight", 14, 400)
                            }
                        }
                    }
                }
            }

            // Overview card: the donut and the summary beside it.
            Rectangle {
                id: overview
                width: parent.width
                height: overviewRow.implicitHeight + 48
                radius: 14
                color: Colors.bgRaised
                border.width: 1
                border.color: Colors.alpha(Colors.textPrimary, 0.08)
                Row {
                    id: overviewRow
                    x: 24
                    y: 24
                    width: parent.width - 48
                    spacing: 36
                    Item {
                        id: donutBlock
                        objectName: "donut"
                        width: 210
                        height: 210
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.role: Accessible.Graphic
                        Accessible.name: mm.accessibleLabel
                        Repeater {
                            id: segments
                            model: mm.domains
                            delegate: Canvas {
                                id: seg
                                required property var modelData
                                required property int index
                                readonly property bool isHovered: view.hovered === modelData.category
                                property real lineWidth: isHovered ? 30 : 24
                                objectName: "segment-" + modelData.category
                                anchors.fill: parent
                                opacity: view.hovered === "" || isHovered ? 1 : 0.45
                                Accessible.ignored: true
                                Behavior on lineWidth { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                                onLineWidthChanged: requestPaint()
                                onModelDataChanged: requestPaint()
                                onPaint: {
                                    var ctx = getContext("2d")
                                    ctx.reset()
                                    var n = Math.max(1, segments.count)
                                    var side = Math.min(width, height)
                                    var r = (side - 24 - 6) / 2
                                    var from = index / n + 0.006, to = (index + 1) / n - 0.006
                                    ctx.beginPath()
                                    ctx.arc(width / 2, height / 2, r, -Math.PI / 2 + from * 2 * Math.PI,
                                            -Math.PI / 2 + to * 2 * Math.PI, false)
                                    ctx.lineWidth = lineWidth
                                    ctx.lineCap = "butt"
                                    ctx.strokeStyle = Colors[modelData.strong]
                                    ctx.stroke()
                                }
                            }
                        }
                        MouseArea {
                            id: donutArea
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                            onPositionChanged: function(mouse) {
                                view.hovered = mm.segmentAt(210, mouse.x, mouse.y)
                            }
                            onExited: view.hovered = ""
                        }
                        // In the app's dark look, not the platform's light tooltip.
                        ToolTip {
                            id: donutTip
                            readonly property var domain: view.domainOf(view.hovered)
                            visible: donutArea.containsMouse && domain !== null
                            delay: 500
                            text: domain ? domain.tooltip : ""
                            contentItem: Text {
                                text: donutTip.text
                                textFormat: Text.PlainText
                                color: Colors.textPrimary
                                font: Look.font("Inter Tight", 12, 400)
                            }
                            background: Rectangle {
                                radius: 6
                                color: Colors.bgDeepest
                                border.width: 1
                                border.color: Colors.alpha(Colors.textPrimary, 0.14)
                            }
                        }
                        Column {
                            anchors.centerIn: parent
                            spacing: 4
                            // The block reads as one element, its label above.
                            Accessible.ignored: true
                            readonly property var domain: view.domainOf(view.hovered)
                            VerdictGlyph {
                                anchors.horizontalCenter: parent.horizontalCenter
                                verdict: parent.domain ? parent.domain.verdict : mm.overall
                                size: parent.domain ? 22 : 26
                            }
                            Text {
                                objectName: "centreTitle"
                                Accessible.ignored: true
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: parent.domain ? Math.min(130, implicitWidth) : implicitWidth
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: parent.domain ? Text.Wrap : Text.NoWrap
                                text: parent.domain ? parent.domain.title : mm.centreTitle
                                textFormat: Text.PlainText
                                color: Colors.textPrimary
                                font: parent.domain ? Look.font("Inter Tight", 14, 600)
                                                    : Look.font("Inter Tight", 20, 600)
                            }
                            Text {
                                objectName: "centreLine"
                                Accessible.ignored: true
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: parent.domain ? parent.domain.verdictLabel : mm.centreLine
                                textFormat: Text.PlainText
                                color: parent.domain ? Colors[parent.domain.soft] : Colors.textMuted
                                font: Look.font("Inter Tight", 12.5, 400)
                            }
                        }
                    }
                    Column {
                        width: parent.width - 210 - 36
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        Text {
                            objectName: "summary"
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: Typography.french(mm.summary)
                            textFormat: Text.PlainText
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 20, 600)
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: Typography.french(qsTranslate("Corvane", "Chaque part du cercle est un domaine surveillé. Vert : rien à faire. Orange : un réglage ou un élément à regarder quand vous aurez un moment. Rouge : à traiter tout de suite."))
                            textFormat: Text.PlainText
                            color: Colors.textSecondary
                            font: Look.font("Inter Tight", 14, 400)
                            lineHeightMode: Text.FixedHeight
                            lineHeight: explainMetrics.height + 3
                            FontMetrics { id: explainMetrics; font: Look.font("Inter Tight", 14, 400) }
                        }
                        Row {
                            topPadding: 2
                            spacing: 18
                            Repeater {
                                model: [
                                    { verdict: "normal", label: qsTranslate("Corvane", "Normal"), count: mm.normals },
                                    { verdict: "check", label: qsTranslate("Corvane", "À vérifier"), count: mm.checks },
                                    { verdict: "danger", label: qsTranslate("Corvane", "Dangereux"), count: mm.dangers }
                                ]
                                delegate: Row {
                                    required property var modelData
                                    spacing: 6
                                    VerdictGlyph {
                                        anchors.verticalCenter: parent.verticalCenter
                                        verdict: modelData.verdict
                                        size: 16
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modelData.label
                                        textFormat: Text.PlainText
                                        color: Colors.textSecondary
                                        font: Look.font("Inter Tight", 13.5, 400)
                                    }
                                    Text {
                                        objectName: "legend-" + modelData.verdict
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: String(modelData.count)
                                        textFormat: Text.PlainText
                                        color: Colors.textPrimary
                                        font: Look.font("Inter Tight", 13.5, 600)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The ten domain cards, three to a row, in the donut's order.
            Grid {
                id: domainGrid
                objectName: "domainGrid"
                width: parent.width
                columns: 3
                columnSpacing: 12
                rowSpacing: 12
                readonly property real cardWidth: Math.max(10, (width - 2 * columnSpacing) / 3)
                Repeater {
                    model: mm.domains
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property bool highlighted: view.hovered === modelData.category
                        readonly property string verdict: modelData.verdict
                        objectName: "domain-" + modelData.category
                        width: domainGrid.cardWidth
                        height: cardRow.implicitHeight + 28
                        radius: 12
                        color: Colors.alpha(Colors.stroke, highlighted ? 1 : 0.7)
                        border.width: 1
                        border.color: view.border(modelData.verdict, highlighted)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: modelData.title + ", " + modelData.detail
                        Row {
                            id: cardRow
                            x: 14
                            y: 14
                            width: parent.width - 28
                            spacing: 12
                            Item {
                                width: 40
                                height: 40
                                anchors.verticalCenter: parent.verticalCenter
                                Canvas {
                                    anchors.fill: parent
                                    readonly property string strong: card.modelData.strong
                                    readonly property real fraction: card.modelData.verdict === "normal" ? 1 : 0.7
                                    onStrongChanged: requestPaint()
                                    onFractionChanged: requestPaint()
                                    onPaint: {
                                        var ctx = getContext("2d")
                                        ctx.reset()
                                        var c = Colors[strong]
                                        ctx.lineWidth = 4
                                        ctx.strokeStyle = Colors.alpha(c, 0.22)
                                        ctx.beginPath()
                                        ctx.arc(20, 20, 18, 0, 2 * Math.PI)
                                        ctx.stroke()
                                        ctx.strokeStyle = c
                                        ctx.lineCap = "round"
                                        ctx.beginPath()
                                        ctx.arc(20, 20, 18, -Math.PI / 2, -Math.PI / 2 + fraction * 2 * Math.PI, false)
                                        ctx.stroke()
                                    }
                                }
                                VerdictGlyph {
                                    anchors.centerIn: parent
                                    verdict: card.modelData.verdict
                                    size: 16
                                }
                            }
                            Column {
                                width: parent.width - 52
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Text {
                                    width: parent.width
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    // The longest title fits a card of the narrowest window
                                    // a little smaller rather than cut.
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPointSize: Look.font("Inter Tight", 12, 600).pointSize
                                    text: card.modelData.title
                                    textFormat: Text.PlainText
                                    color: Colors.textPrimary
                                    font: Look.font("Inter Tight", 14.5, 600)
                                }
                                Text {
                                    objectName: "detail"
                                    width: parent.width
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    text: card.modelData.detail
                                    textFormat: Text.PlainText
                                    color: Colors[card.modelData.detailColor]
                                    font: Look.font("Inter Tight", 12.5, 400)
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                            onEntered: view.hovered = card.modelData.category
                            // Leaving clears only a highlight that is still this card's.
                            onExited: if (view.hovered === card.modelData.category) view.hovered = ""
                        }
                    }
                }
            }

            // Findings: one card per open alert, in findings order.
            Column {
                objectName: "findings"
                visible: mm.findingCards.count > 0
                width: parent.width
                spacing: 12
                Text {
                    text: qsTranslate("Corvane", "À regarder quand vous aurez un moment")
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 17, 600)
                }
                Grid {
                    id: findingGrid
                    width: parent.width
                    columns: 2
                    columnSpacing: 14
                    rowSpacing: 14
                    readonly property real cardWidth: Math.max(10, (width - columnSpacing) / 2)
                    Repeater {
                        // Kept by alert id: a card keeps its state while its alert stays.
                        model: mm.findingCards
                        delegate: FindingCard {
                            required property var record
                            required property bool cardBusy
                            required property var cardError
                            objectName: "finding-" + record.id
                            width: findingGrid.cardWidth
                            alert: record
                            monMac: mm
                            busy: cardBusy
                            error: cardError
                        }
                    }
                }
            }

            // What starts by itself, grouped by publisher.
            Column {
                objectName: "startup"
                visible: mm.groups.length > 0
                width: parent.width
                spacing: 10
                Text {
                    text: qsTranslate("Corvane", "Ce qui démarre tout seul quand vous allumez le Mac")
                    textFormat: Text.PlainText
                    color: Colors.textPrimary
                    font: Look.font("Inter Tight", 17, 600)
                }
                Item {
                    width: parent.width
                    height: rows.implicitHeight
                    Column {
                        id: rows
                        width: parent.width
                        Repeater {
                            id: rowRepeater
                            model: mm.shownGroups
                            delegate: Column {
                                required property var modelData
                                required property int index
                                width: rows.width
                                StartupRow {
                                    objectName: "startup-" + modelData.name
                                    width: parent.width
                                    group: modelData
                                    first: index === 0
                                    last: index === rowRepeater.count - 1
                                }
                                Rectangle {
                                    visible: index < rowRepeater.count - 1
                                    width: parent.width
                                    height: 1
                                    color: Colors.alpha(Colors.textPrimary, 0.07)
                                }
                            }
                        }
                    }
                    // Under the rows' own tints, and their outline over them.
                    Rectangle {
                        anchors.fill: parent
                        z: -1
                        radius: 12
                        color: Colors.bgRaised
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: Colors.alpha(Colors.textPrimary, 0.1)
                    }
                }
                LinkButton {
                    objectName: "startupToggle"
                    visible: mm.toggleText !== ""
                    text: mm.toggleText
                    color: Colors.textSecondary
                    size: 13
                    onClicked: view.showAllStartup = !view.showAllStartup
                }
            }
        }
    }
}
