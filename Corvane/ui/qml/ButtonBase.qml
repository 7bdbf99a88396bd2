import QtQuick

// What the button looks share: a label, paddings, the pressed flag and the click over the
// whole padded rectangle. No hover look.
Item {
    id: root
    property string text: ""
    property Item contentItem
    property Item background
    property real padding: 0
    property real leftPadding: padding
    property real rightPadding: padding
    property real topPadding: padding
    property real bottomPadding: padding
    readonly property bool down: area.pressed
    signal clicked()
    implicitWidth: (contentItem ? contentItem.implicitWidth : 0) + leftPadding + rightPadding
    implicitHeight: (contentItem ? contentItem.implicitHeight : 0) + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: text
    onBackgroundChanged: if (background) { background.parent = root; background.anchors.fill = root; background.z = -1 }
    // A look's label replaced by the caller's own leaves the window with it.
    property Item placedContent: null
    onContentItemChanged: {
        if (placedContent && placedContent !== contentItem) {
            placedContent.visible = false
            placedContent.parent = null
        }
        placedContent = contentItem
        if (!contentItem) return
        contentItem.parent = root
        contentItem.x = Qt.binding(function() { return root.leftPadding })
        contentItem.y = Qt.binding(function() { return root.topPadding })
        contentItem.width = Qt.binding(function() { return root.width - root.leftPadding - root.rightPadding })
        contentItem.height = Qt.binding(function() { return root.height - root.topPadding - root.bottomPadding })
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
