import QtQuick
import QtQuick.Controls
import Corvane.UI

// "Comment le supprimer ?": a link that toggles a popover with the hand removal steps. The
// popover closes on a press elsewhere, on Escape and when the link goes (a decision replaces
// it); it hangs below the link, or above it when the window has no room below.
LinkButton {
    id: link
    property var view: null   // the alert window: its alert, item and showHowTo
    readonly property alias popover: popover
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

    Popup {
        id: popover
        objectName: "howToPopover"
        readonly property real gap: 8   // room for the arrow
        property bool above: false
        width: 420
        padding: 0
        margins: 8
        focus: true   // Escape reaches it
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        visible: link.view !== null && link.view.showHowTo && link.visible
        x: (link.width - width) / 2
        y: above ? -height - gap : link.height + gap
        // Below the link when it fits in the window, else above it when that fits.
        function place() {
            var win = link.Window.window
            if (!win) return
            var top = link.mapToItem(null, 0, 0).y
            above = top + link.height + gap + height > win.height - margins &&
                    top - gap - height >= margins
        }
        onAboutToShow: place()
        onOpened: place()
        onHeightChanged: if (visible) place()
        Connections {
            target: link.Window.window
            function onHeightChanged() { if (popover.visible) popover.place() }
        }
        onClosed: if (link.view && link.view.showHowTo) link.view.showHowTo = false
        background: Rectangle {
            color: Colors.bgRaised
            radius: 10
            border.width: 1
            border.color: Colors.alpha(Colors.textPrimary, 0.16)
            // The arrow towards the link, under the body so that only its tip shows, and the
            // body's outline opened where the tip meets it.
            Rectangle {
                id: arrow
                width: 12; height: 12
                rotation: 45
                x: Math.max(12, Math.min(parent.width - 24,
                        link.width / 2 - popover.x - 6))
                y: popover.above ? parent.height - 6 : -6
                z: -1
                color: Colors.bgRaised
                border.width: 1
                border.color: Colors.alpha(Colors.textPrimary, 0.16)
            }
            Rectangle {
                x: arrow.x - 1; width: arrow.width + 2
                y: popover.above ? parent.height - 1 : 0
                height: 1
                color: Colors.bgRaised
            }
        }
        contentItem: HowToRemove {
            id: howTo
            item: link.view ? link.view.item : null
            custom: link.view && link.view.hasAlert ? link.view.detailValue("remove_howto") : ""
        }
    }
}
