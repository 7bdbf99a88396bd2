import QtQuick
import Corvane.UI

// The first verdict: what the photo found already on the Mac, one row per alert.
Column {
    id: root
    property var verdict: []      // rows of {id, title, summary, level, clickable}
    property int itemCount: 0
    signal rowClicked(int index)
    signal review()
    signal later()
    width: parent ? parent.width : 560

    function levelColor(level) {
        if (level === "alarm") return Colors.red
        if (level === "alert") return Colors.orange
        return Colors.textMuted
    }

    Item { width: 1; height: 38 }
    Column {
        x: 28
        width: root.width - 56
        topPadding: 26
        Text {
            text: "PREMIER VERDICT"
            textFormat: Text.PlainText
            color: Colors.green
            font: {
                var f = Look.font("JetBrains Mono", 12, 400)
                f.letterSpacing = 0.72
                return f
            }
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "verdictHeadline"
            width: parent.width
            text: Typography.french(VerdictTexts.summary(root.verdict.length, root.itemCount))
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Colors.textPrimary
            font: Look.font("Inter Tight", 22, 600)
        }
        Item { width: 1; height: 4 }
        Text {
            id: explanation
            objectName: "verdictExplanation"
            width: parent.width
            text: Typography.french(VerdictTexts.explanation(root.verdict.length))
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13.5, 400)
            lineHeightMode: Text.FixedHeight
            lineHeight: explanationMetrics.lineSpacing + 3
            FontMetrics { id: explanationMetrics; font: explanation.font }
        }
    }
    Column {
        x: 28
        width: root.width - 56
        topPadding: 16
        Repeater {
            model: root.verdict
            delegate: Column {
                id: row
                required property var modelData
                required property int index
                objectName: "verdictRow" + index
                width: parent.width
                Item {
                    width: parent.width
                    height: texts.implicitHeight + 22
                    Dot {
                        color: root.levelColor(row.modelData.level)
                        size: 8
                        x: 0
                        // Its bottom 1 point below the title's first baseline.
                        y: 11 + title.baselineOffset + 1 - height
                    }
                    Column {
                        id: texts
                        x: 8 + 12
                        y: 11
                        width: parent.width - x
                        spacing: 1
                        Text {
                            id: title
                            width: parent.width
                            text: Typography.french(row.modelData.title)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textPrimary
                            font: Look.font("Inter Tight", 14, 500)
                        }
                        Text {
                            width: parent.width
                            text: Typography.french(row.modelData.summary)
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Colors.textMuted
                            font: Look.font("Inter Tight", 12, 400)
                        }
                    }
                    MouseArea {
                        objectName: "rowArea"
                        anchors.fill: parent
                        onClicked: root.rowClicked(row.index)
                    }
                }
                Rectangle {
                    visible: row.index < root.verdict.length - 1
                    width: parent.width
                    height: 1
                    color: Colors.alpha(Colors.textPrimary, 0.08)
                }
            }
        }
    }
    Row {
        x: 28
        topPadding: 18
        bottomPadding: 24
        spacing: 10
        FilledButton {
            objectName: "reviewButton"
            text: qsTranslate("Corvane", "Passer en revue")
            fill: Colors.textPrimary
            textColor: Colors.bgDeepest
            onClicked: root.review()
        }
        OutlineButton {
            objectName: "laterButton"
            text: qsTranslate("Corvane", "Plus tard")
            onClicked: root.later()
        }
    }
}
