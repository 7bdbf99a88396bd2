pragma Singleton
import QtQuick

// The views' palette (sRGB, opacity 1), named Colors beside QtQuick's own Palette type;
// the same table lives in look.h.
QtObject {
    readonly property color bgDeepest: "#0B0B0B"
    readonly property color bgWindow: "#121211"
    readonly property color bgRaised: "#161615"
    readonly property color bgSunken: "#0F0F0E"
    readonly property color textPrimary: "#F1F0EB"
    readonly property color textSecondary: "#C9C8C2"
    readonly property color textMuted: "#8F8E88"
    readonly property color green: "#2FBF71"
    readonly property color red: "#E5484D"
    readonly property color redSoft: "#FF7A7D"
    readonly property color orange: "#FF7A4D"
    readonly property color greenSoft: "#4CC38A"
    readonly property color amber: "#FBB315"
    readonly property color amberSoft: "#FFB35C"
    readonly property color crimson: "#DC3C3D"
    readonly property color stroke: "#1F1F1E"

    // A colour at an opacity multiplied into its own.
    function alpha(c, a) { return Qt.rgba(c.r, c.g, c.b, c.a * a) }
}
