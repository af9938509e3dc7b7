import QtQuick
import "ButtonColors.js" as Colors

// A compact status badge: text in its tone on a light capsule, with a spinner while work runs.
Rectangle {
    id: badge
    property string text: ""
    property string tone: "neutral"
    property bool showsProgress: false
    visible: text !== ""
    radius: height / 2
    implicitHeight: 16
    implicitWidth: row.implicitWidth + 10
    color: Qt.rgba(Colors.tone(tone).r, Colors.tone(tone).g, Colors.tone(tone).b, 0.14)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3
        Text {
            visible: badge.showsProgress
            text: "◌"
            font.pixelSize: 9
            color: Colors.tone(badge.tone)
            RotationAnimation on rotation { running: badge.showsProgress; from: 0; to: 360; duration: 1200; loops: Animation.Infinite }
        }
        Text { text: badge.text; font.pixelSize: 10; font.weight: Font.Medium; color: Colors.tone(badge.tone) }
    }
}
