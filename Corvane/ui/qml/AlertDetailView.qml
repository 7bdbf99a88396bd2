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
    property bool showHowTo: false

    AlertDetailModel { id: detail; objectName: "alertDetailModel"; alertID: root.alertID }
    // For the how-to-remove link.
    readonly property var item: detail.item
    readonly property bool hasAlert: detail.present
    function detailValue(key) { return detail.detailValue(key) }
    readonly property color tileColor: Colors[detail.tileColor]
    readonly property color glyphColor: Colors[detail.glyphColor]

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
                text: detail.header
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
            Spinner { size: 12; anchors.centerIn: parent; visible: detail.loading }
            Text {
                objectName: "notFound"
                anchors.centerIn: parent
                visible: !detail.loading
                text: qsTranslate("Corvane", "Alerte introuvable. Elle a peut-être été traitée ailleurs.")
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
                        text: detail.levelTag
                        color: root.glyphColor
                        border: Colors.alpha(root.tileColor, 0.5)
                        mono: true
                        size: 13
                    }
                    Text {
                        objectName: "metaLine"
                        Layout.fillWidth: true
                        text: detail.metaLine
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
                    text: Typography.french(detail.headline)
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
                    text: Typography.french(detail.explanation)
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
            visible: root.hasAlert && detail.facts.length > 0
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
                    model: detail.facts
                    delegate: ColumnLayout {
                        objectName: "fact-" + modelData.id
                        Layout.fillWidth: true
                        spacing: 0
                        property string valueText: modelData.valueText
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
                                            color: Colors[modelData.color]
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
                                    text: Typography.french(modelData.note)
                                    textFormat: Text.PlainText
                                    color: Colors.textSecondary
                                    font: Look.font("Inter Tight", 12.5, 400)
                                }
                            }
                        }
                        Rectangle {
                            visible: index < detail.facts.length - 1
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
            visible: root.hasAlert && detail.groupNote !== ""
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
                    text: Typography.french(detail.groupNote)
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
                visible: root.hasAlert && detail.isOpen
                enabled: detail.decisionsEnabled
                Layout.fillWidth: true
                spacing: 10
                FilledButton {
                    objectName: "approveButton"
                    fill: Colors.green
                    textColor: Colors.bgDeepest
                    text: qsTranslate("Corvane", "C'est moi, approuver")
                    leftPadding: 18 + (detail.busy === "approve" ? 20 : 0)
                    Spinner { size: 12; visible: detail.busy === "approve"; x: 18; anchors.verticalCenter: parent.verticalCenter; color: Colors.bgDeepest }
                    onClicked: detail.perform("approve")
                }
                OutlineButton {
                    objectName: "watchButton"
                    text: qsTranslate("Corvane", "Je ne sais pas")
                    leftPadding: 18 + (detail.busy === "watch" ? 20 : 0)
                    Spinner { size: 12; visible: detail.busy === "watch"; x: 18; anchors.verticalCenter: parent.verticalCenter }
                    onClicked: detail.perform("watch")
                }
                FilledButton {
                    objectName: "stopButton"
                    visible: detail.offersStop
                    fill: Colors.red
                    textColor: Colors.bgDeepest
                    text: qsTranslate("Corvane", "Arrêter et mettre en quarantaine")
                    leftPadding: 18 + (detail.busy === "stop" ? 20 : 0)
                    Spinner { size: 12; visible: detail.busy === "stop"; x: 18; anchors.verticalCenter: parent.verticalCenter; color: Colors.bgDeepest }
                    onClicked: detail.perform("stop")
                }
                Item { Layout.fillWidth: true }
                HowToLink { objectName: "howToLink"; view: root }
            }
            RowLayout {
                objectName: "decidedRow"
                visible: root.hasAlert && !detail.isOpen
                Layout.fillWidth: true
                spacing: 12
                Pill {
                    objectName: "statusPill"
                    text: detail.statusLabel
                    color: Colors[detail.statusColor]
                    size: 13
                }
                Text {
                    objectName: "doneMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: Typography.french(detail.doneMessage)
                    textFormat: Text.PlainText
                    color: Colors.textSecondary
                    font: Look.font("Inter Tight", 13.5, 400)
                }
                OutlineButton {
                    objectName: "openPosteButton"
                    visible: detail.offersPoste
                    text: qsTranslate("Corvane", "Ouvrir Mon poste")
                    onClicked: detail.openPoste()
                }
                HowToLink { objectName: "howToLinkDecided"; view: root }
            }
            ErrorLine { objectName: "errorLine"; Layout.fillWidth: true; text: detail.error }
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
                text: Typography.french(detail.footerNote)
                textFormat: Text.PlainText
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12, 400)
            }
        }
    }
}
