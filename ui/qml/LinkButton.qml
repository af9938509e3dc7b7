import QtQuick
import QtQuick.Controls
import Ostrel.Ui 1.0
import "ButtonColors.js" as Colors

// A text button that looks like a link.
AbstractButton {
    id: button
    property int fontSize: 12
    property int fontWeight: Font.Normal
    readonly property var look: ButtonLooks.link(pressed, enabled, hover.hovered)
    leftPadding: 4
    rightPadding: 4
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(20, label.implicitHeight)
    opacity: look.opacity
    contentItem: Text {
        id: label
        text: button.text
        font.pixelSize: button.fontSize
        font.weight: button.fontWeight
        font.underline: button.look.underlined
        color: Colors.color(button.look.foreground)
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        radius: 4
        color: Colors.color(button.look.background.color, button.look.background.opacity)
    }
    HoverHandler { id: hover }
    PointingHandCursor { active: button.enabled; hovering: hover.hovered }
}
