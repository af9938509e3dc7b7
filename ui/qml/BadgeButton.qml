import QtQuick
import QtQuick.Controls
import Ostrel.Ui 1.0

// A button whose label brings its own look: feedback and a capsule hit area only.
AbstractButton {
    id: button
    padding: 0
    opacity: ButtonLooks.badgeOpacity(pressed, enabled, hover.hovered)
    background: Item {}
    HoverHandler { id: hover }
    PointingHandCursor { active: button.enabled; hovering: hover.hovered }
}
