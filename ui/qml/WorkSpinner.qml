import QtQuick

// Work under way: eight dots round a circle, the bright one stepping on twice a second. It
// steps rather than turns: a running animation has the window drawn anew every frame, and the
// pointer resting on it hovered again each time, which under a software renderer takes a good
// part of a core away from the very work it shows. Every spinner steps at the same moments of
// the clock, so that several on screen cost one frame a step.
Item {
    id: spinner
    property color color: palette.windowText
    readonly property int period: 500
    property int step: 0
    implicitWidth: 16
    implicitHeight: 16
    Accessible.ignored: true

    function advance() {
        const now = Date.now()
        step = Math.floor(now / period) % 8
        // To the next step's moment, a millisecond late so that it falls in that step.
        ticker.interval = period - now % period + 1
    }

    Repeater {
        model: 8
        Rectangle {
            readonly property real angle: index * Math.PI / 4
            readonly property real dot: Math.max(2, Math.min(spinner.width, spinner.height) / 4)
            readonly property int behind: ((spinner.step - index) % 8 + 8) % 8
            width: dot
            height: dot
            radius: dot / 2
            x: (spinner.width - dot) / 2 * (1 + Math.sin(angle))
            y: (spinner.height - dot) / 2 * (1 - Math.cos(angle))
            color: spinner.color
            opacity: behind < 3 ? 1 - behind * 0.3 : 0.2
        }
    }
    Timer {
        id: ticker
        running: spinner.visible
        repeat: true
        interval: spinner.period
        onRunningChanged: if (running) spinner.advance()
        onTriggered: spinner.advance()
    }
}
