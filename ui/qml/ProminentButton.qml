import QtQuick
import QtQuick.Controls
import "SettingsParts.js" as P

// The prominent bordered button: white text on the system blue.
Button {
    id: button
    implicitHeight: 26
    leftPadding: 12
    rightPadding: 12
    opacity: enabled ? 1 : 0.45
    contentItem: Text {
        text: button.text
        font.pixelSize: 13
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 6
        color: button.down ? Qt.darker(P.blue, 1.15) : P.blue
    }
}
