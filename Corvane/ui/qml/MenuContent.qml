import QtQuick
import Corvane.UI

// The expert panel.
PanelPlaceholder { title: "Corvane" }
