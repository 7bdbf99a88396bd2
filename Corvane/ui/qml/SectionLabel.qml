import QtQuick
import Corvane.UI

// A section heading in capitals (Unicode upper-casing, whatever the locale).
Item {
    id: root
    property string text: ""
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Text {
        id: label
        width: root.width > 0 ? root.width : implicitWidth
        elide: Text.ElideRight
        text: root.text.toUpperCase()
        textFormat: Text.PlainText
        color: Colors.textMuted
        font: {
            var f = Look.font("Inter Tight", 11, 500)
            f.letterSpacing = 0.88
            return f
        }
    }
}
