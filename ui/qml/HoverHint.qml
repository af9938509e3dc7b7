import QtQuick

// A line of help next to `target` while `shown`, drawn with Qt Quick alone. It is a small
// window of its own, made only while shown: the HUDs' windows are no larger than what they
// draw, so a hint inside them would be cut off.
Item {
    id: hint
    property Item target: parent
    property string text: ""
    property bool shown: false

    // Where the hint's window goes, in screen coordinates: below the target, or above it when
    // there is no room below, and kept on the target's screen.
    function placement(width, height) {
        // The host window's place is read so that the hint follows it when it moves.
        const host = hint.target.Window.window
        if (host) void (host.x + host.y)
        const below = hint.target.mapToGlobal(0, hint.target.height + 4)
        const above = hint.target.mapToGlobal(0, -4 - height)
        const screen = hint.target.Screen
        const right = screen.virtualX + screen.width
        const bottom = screen.virtualY + screen.height
        const x = Math.max(screen.virtualX, Math.min(below.x, right - width))
        const y = below.y + height <= bottom || above.y < screen.virtualY ? below.y : above.y
        return Qt.point(Math.round(x), Math.round(y))
    }

    Loader {
        active: hint.shown && hint.text !== "" && hint.target !== null
        sourceComponent: Window {
            readonly property point at: hint.placement(width, height)
            flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus | Qt.WindowTransparentForInput
            color: "transparent"
            width: box.width
            height: box.height
            x: at.x
            y: at.y
            visible: true
            Rectangle {
                id: box
                width: label.implicitWidth + 16
                height: label.implicitHeight + 10
                radius: 6
                color: Qt.rgba(0.11, 0.11, 0.12, 0.96)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.22)
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: hint.text
                    color: "white"
                    font.pixelSize: 12
                }
            }
        }
    }
}
