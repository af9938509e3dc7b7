import QtQuick
import QtQuick.Controls
import Ostrel.Ui 1.0
import "ButtonColors.js" as Colors

// A selectable capsule chip; `hud` for light text on dark overlays.
AbstractButton {
    id: button
    property bool isSelected: false
    property bool hud: false
    readonly property var look: ButtonLooks.chip(isSelected, hud, pressed, enabled, hover.hovered)
    leftPadding: look.horizontalPadding
    rightPadding: look.horizontalPadding
    topPadding: look.verticalPadding
    bottomPadding: look.verticalPadding
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: label.implicitHeight + topPadding + bottomPadding
    opacity: look.opacity
    contentItem: Text {
        id: label
        text: button.text
        font.pixelSize: button.look.subheadline ? 13 : 11
        font.weight: button.look.weight
        color: Colors.color(button.look.foreground.color, button.look.foreground.opacity)
    }
    background: Rectangle {
        radius: height / 2
        color: Colors.color(button.look.fill.color, button.look.fill.opacity)
    }
    HoverHandler { id: hover }
    PointingHandCursor { active: button.enabled; hovering: hover.hovered }
}
