import QtQuick
import QtQuick.Window
import Corvane.UI

// "Comment le supprimer ?": a link that toggles a popover with the hand removal steps. The
// popover closes when the owner clicks elsewhere.
LinkButton {
    id: link
    property var view: null   // the alert window: its alert, item and showHowTo
    color: Colors.textMuted
    size: 13
    text: AppOps.tr("Comment le supprimer ?")
    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        font: {
            var f = Look.font("Inter Tight", link.size, 500)
            f.underline = true
            return f
        }
        color: Colors.alpha(link.color, link.down ? 0.7 : 1)
    }
    onClicked: if (view) view.showHowTo = !view.showHowTo
    Window {
        id: popover
        objectName: "howToPopover"
        flags: Qt.Popup | Qt.FramelessWindowHint
        color: Colors.bgRaised
        visible: link.view !== null && link.view.showHowTo && link.visible
        width: 420
        height: howTo.implicitHeight
        onVisibleChanged: {
            if (visible) {
                var p = link.mapToGlobal(link.width / 2 - width / 2, link.height + 6)
                x = p.x; y = p.y
            } else if (link.view && link.view.showHowTo && link.visible) {
                link.view.showHowTo = false
            }
        }
        HowToRemove {
            id: howTo
            width: 420
            item: link.view ? link.view.item : null
            custom: link.view && link.view.hasAlert ? link.view.detailValue("remove_howto") : ""
        }
    }
}
