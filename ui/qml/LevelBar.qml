import QtQuick
import "SettingsParts.js" as P

// A small horizontal level bar, 90 × 6, for the microphone test: `fill` of it is green, moving
// to a new level over 0.06 s as the recording card's meters do.
Rectangle {
    property real fill: 0
    implicitWidth: 90
    implicitHeight: 6
    radius: 3
    color: Qt.rgba(0, 0, 0, 0.1)
    Rectangle {
        width: parent.width * Math.max(0, Math.min(1, parent.fill))
        height: parent.height
        radius: 3
        color: P.green
        Behavior on width { NumberAnimation { duration: 60; easing.type: Easing.Linear } }
    }
}
