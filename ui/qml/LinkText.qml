import QtQuick
import "LiveParts.js" as Live

// A small link-style button.
Text {
    id: root
    signal clicked()
    property bool enabled: true
    font.pixelSize: 10
    color: enabled ? Live.blue : Live.tertiary
    font.underline: hover.hovered && enabled
    HoverHandler { id: hover; cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler { enabled: root.enabled; onTapped: root.clicked() }
}
