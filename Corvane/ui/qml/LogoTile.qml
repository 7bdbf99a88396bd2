import QtQuick
import Corvane.UI

// The wordmark tile: "cor" in white and "." in green on a black rounded square.
Rectangle {
    id: root
    property real size: 28
    width: size
    height: size
    radius: 7
    color: "#000000"
    border.width: 1
    border.color: Colors.alpha(Colors.textPrimary, 0.12)
    Accessible.role: Accessible.Graphic
    Accessible.name: "Corvane"
    Text {
        anchors.centerIn: parent
        textFormat: Text.StyledText
        text: "<font color=\"#FFFFFF\">cor</font><font color=\"" + Colors.green + "\">.</font>"
        font: {
            var f = Look.font("Inter Tight", 0.4 * root.size, 500)
            f.letterSpacing = -0.012 * root.size
            return f
        }
    }
}
