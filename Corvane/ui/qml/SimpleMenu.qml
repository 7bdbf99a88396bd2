import QtQuick
import Corvane.UI

// The simple panel.
PanelPlaceholder { title: "Corvane" }
