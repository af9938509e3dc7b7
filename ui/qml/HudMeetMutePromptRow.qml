import QtQuick
import QtQuick.Layouts
import "HudParts.js" as Hud

// Meet is muted in a meeting-room event: does the recording follow it?
RowLayout {
    property bool compact: true
    spacing: 8
    Layout.preferredHeight: 26
    Layout.fillWidth: true
    Text { text: Hud.glyph("video.fill"); color: Hud.orange; font.pixelSize: 12; Accessible.ignored: true }
    Text {
        text: hud.meetMuteText; color: "white"; font.pixelSize: parent.compact ? 12 : 13; font.weight: Font.Medium
        elide: Text.ElideRight; Layout.fillWidth: true
    }
    HudTextButton {
        objectName: "meetMuteButton"
        title: hud.meetMuteButton; compact: true; acts: hud.meetMuteEnabled
        Accessible.name: hud.meetMuteHelp
        onActivated: hud.answerMeetMute()
    }
}
