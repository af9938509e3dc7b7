import QtQuick
import QtQuick.Layouts
import "HudParts.js" as Hud

// A new event has begun: offer to split the recording here.
RowLayout {
    property bool compact: true
    spacing: 8
    Layout.preferredHeight: 26
    Layout.fillWidth: true
    Text { text: Hud.glyph("calendar.badge.clock"); color: Hud.blue; font.pixelSize: 12 }
    Text {
        text: hud.splitMessage; color: "white"; font.pixelSize: parent.compact ? 12 : 13; font.weight: Font.Medium
        elide: Text.ElideRight; Layout.fillWidth: true
    }
    HudTextButton {
        objectName: "splitButton"
        title: "ここで区切る"; compact: true; acts: hud.splitEnabled; onActivated: hud.acceptSplit()
    }
}
