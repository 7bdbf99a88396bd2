import QtQuick

// A filled circle.
Rectangle {
    property real size: 8
    width: size
    height: size
    radius: size / 2
}
