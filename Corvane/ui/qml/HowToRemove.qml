import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.UI

// How to remove an item by hand: the alert's own text, the terminal lines of a launch item,
// or the uninstall advice. The system itself never deletes anything.
Item {
    id: root
    property var item: null
    property string custom: ""
    readonly property bool launchItem: item !== null && item !== undefined &&
        ["launch_daemon", "launch_agent", "privileged_helper", "login_item"].indexOf(item.kind) >= 0 &&
        item.path !== undefined && item.path !== null
    readonly property var commands: launchItem ? Expert.removalCommands(item) : []
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 32
    ColumnLayout {
        id: column
        x: 16; y: 16
        width: root.width - 32
        spacing: 10
        Text {
            text: AppOps.tr("Corvane ne supprime jamais rien lui-même.")
            textFormat: Text.PlainText
            color: Colors.textPrimary
            font: Look.font("Inter Tight", 14, 600)
        }
        Text {
            objectName: "howToCustom"
            visible: root.custom !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Typography.french(root.custom)
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13, 400)
        }
        Text {
            visible: root.custom === "" && root.launchItem
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Typography.french(AppOps.tr("Si vous décidez de le retirer, dans le Terminal :"))
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13, 400)
        }
        // One line per command, as the owner copies it: a long path scrolls sideways.
        Rectangle {
            visible: root.custom === "" && root.launchItem
            Layout.fillWidth: true
            implicitHeight: commandColumn.implicitHeight + 20 + (commandScroll.wide ? 8 : 0)
            radius: 6
            color: Colors.bgDeepest
            Flickable {
                id: commandScroll
                objectName: "howToCommands"
                readonly property bool wide: contentWidth > width
                x: 10; y: 10
                width: parent.width - 20
                height: commandColumn.implicitHeight + (wide ? 8 : 0)
                contentWidth: commandColumn.implicitWidth
                contentHeight: height
                // Dragging selects the text; the bar scrolls.
                interactive: false
                clip: true
                ScrollBar.horizontal: ScrollBar {
                    policy: commandScroll.wide ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                Column {
                    id: commandColumn
                    spacing: 4
                    Repeater {
                        model: root.commands
                        delegate: TextEdit {
                            objectName: "howToCommand"
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.NoWrap
                            text: modelData
                            textFormat: TextEdit.PlainText
                            color: Colors.textPrimary
                            selectionColor: Colors.alpha(Colors.green, 0.4)
                            font: Look.font("JetBrains Mono", 12, 400)
                        }
                    }
                }
            }
        }
        Text {
            visible: root.custom === "" && root.launchItem
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Typography.french(AppOps.tr("Le plus sûr reste « Arrêter » : le fichier est gardé en quarantaine et restaurable."))
            textFormat: Text.PlainText
            color: Colors.textMuted
            font: Look.font("Inter Tight", 12.5, 400)
        }
        Text {
            objectName: "howToUninstall"
            visible: root.custom === "" && !root.launchItem
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: Typography.french(AppOps.tr("Désinstallez l'application qui l'a posé, puis lancez une analyse. Le plus sûr reste « Arrêter » : rien n'est perdu."))
            textFormat: Text.PlainText
            color: Colors.textSecondary
            font: Look.font("Inter Tight", 13, 400)
        }
    }
}
