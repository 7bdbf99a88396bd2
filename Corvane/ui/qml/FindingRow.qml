import QtQuick
import QtQuick.Layouts
import Corvane.UI

// One finding of the simple panel: the program's tile, the plain headline, a short second
// line and the urgency chip, tinted by the finding's rank. The whole row opens the alert.
Rectangle {
    id: root
    property var row: ({})        // {id, item, headline, title, chip, rank}
    property bool hover: false
    signal clicked()
    readonly property int rank: row && row.rank !== undefined ? row.rank : 2
    readonly property color tint: rank === 0 ? Colors.redSoft
                                : rank === 1 ? Colors.amberSoft : Colors.textSecondary
    implicitWidth: 356
    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: rank === 0 ? Colors.alpha(Colors.red, hover ? 0.16 : 0.10)
                      : Colors.alpha(Colors.textPrimary, hover ? 0.07 : 0.035)
    border.width: 1
    border.color: rank === 0 ? Colors.alpha(Colors.red, 0.35) : Colors.alpha(Colors.textPrimary, 0.08)
    Accessible.role: Accessible.Button
    Accessible.name: row && row.headline !== undefined ? row.headline : ""
    RowLayout {
        id: content
        x: 10
        y: 10
        width: root.width - 20
        spacing: 12
        AppIconTile {
            item: root.row ? root.row.item : undefined
            size: 34
            tint: root.tint
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 2
            Text {
                objectName: "findingHeadline"
                Layout.fillWidth: true
                text: Typography.french(root.row && root.row.headline !== undefined ? root.row.headline : "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Colors.textPrimary
                font: Look.font("Inter Tight", 13.5, 600)
            }
            Text {
                objectName: "findingTitle"
                Layout.fillWidth: true
                text: root.row && root.row.title !== undefined ? root.row.title : ""
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Colors.textMuted
                font: Look.font("Inter Tight", 12, 400)
            }
        }
        VerdictChip {
            objectName: "findingChip"
            text: root.row && root.row.chip !== undefined ? root.row.chip : ""
            color: root.tint
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.hover = true
        onExited: root.hover = false
        onClicked: root.clicked()
    }
}
