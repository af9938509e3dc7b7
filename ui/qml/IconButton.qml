import QtQuick
import QtQuick.Controls
import Ostrel.Ui 1.0
import "ButtonColors.js" as Colors

// A square icon button: the whole square is the hit area and the hover background.
AbstractButton {
    id: button
    property real size: 28
    property string symbol: ""
    property int fontSize: 13
    property color symbolColor: Colors.color("secondary")
    readonly property var look: ButtonLooks.icon(size, pressed, enabled, hover.hovered)
    implicitWidth: look.side
    implicitHeight: look.side
    padding: 0
    opacity: look.opacity
    contentItem: Text {
        text: button.symbol
        font.pixelSize: button.fontSize
        color: button.symbolColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 6
        color: Colors.color(button.look.background.color, button.look.background.opacity)
    }
    Accessible.name: text
    HoverHandler { id: hover }
    PointingHandCursor { active: button.enabled; hovering: hover.hovered }
}
