import QtQuick
import "HudParts.js" as Hud

// A round icon button of the HUDs: a glyph on a circle, at 0.4 opacity while disabled.
Rectangle {
    id: button
    property string symbol: ""
    property color glyphColor: "white"
    property color fill: Qt.rgba(1, 1, 1, 0.18)
    property bool acts: true
    property real diameter: 20
    property string help: ""
    signal activated()
    width: diameter
    height: diameter
    radius: diameter / 2
    color: fill
    Text {
        anchors.centerIn: parent
        text: Hud.glyph(button.symbol)
        color: button.glyphColor
        font.pixelSize: button.diameter * 0.5
        font.bold: true
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.acts
        onClicked: button.activated()
    }
}
