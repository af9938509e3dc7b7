import QtQuick
import QtQuick.Layouts
import "HudParts.js" as Hud

// The notch band and its expanded area: binds to `hud` (HudViewModel) and `notch`
// (NotchOverlayController).
Item {
    id: root
    width: notch.expandedWidth
    height: notch.expandedHeight

    readonly property real panelWidth: notch.expanded ? notch.expandedWidth : notch.collapsedWidth
    readonly property real panelHeight: notch.expanded ? notch.expandedHeight : notch.barHeight
    readonly property real side: notch.expanded ? 28 : 12
    readonly property real wing: (panelWidth - notch.gap) / 2

    Rectangle {
        // The outline's flared top corners are left to the window's input shape.
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.panelWidth
        height: root.panelHeight
        radius: notch.expanded ? 22 : 10
        color: notch.bandHovered ? Qt.rgba(0.16, 0.16, 0.16, 1) : "black"
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: root.panelWidth
        spacing: 0

        // The band: left wing, the notch itself, right wing.
        Row {
            width: root.panelWidth
            height: notch.barHeight
            Item {
                width: root.wing
                height: parent.height
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: root.side
                    spacing: 5
                    Text { text: "●"; color: "white"; font.pixelSize: 13 }
                    Text { text: Hud.glyph("waveform"); color: Hud.red; font.pixelSize: 13; font.bold: true }
                    Text {
                        visible: hud.muteMarker !== ""
                        text: Hud.glyph(hud.muteMarker); color: Hud.orange; font.pixelSize: 11; font.bold: true
                        Accessible.name: "ミュート中"
                    }
                }
            }
            Item { width: notch.gap; height: parent.height }
            Item {
                width: root.wing
                height: parent.height
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    text: hud.timeText; color: "white"; font.family: "monospace"; font.pixelSize: 12; font.weight: Font.Medium
                }
                HudRoundButton {
                    visible: notch.showsStopButton
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: root.side
                    diameter: 22
                    symbol: "stop.fill"
                    fill: Hud.red
                    opacity: notch.stopEnabled ? 1 : 0.4
                    acts: notch.stopEnabled && !hud.finalizing
                    onActivated: hud.stop(notch.stopEnabled)
                }
            }
        }

        // The expanded area.
        ColumnLayout {
            width: root.panelWidth
            opacity: notch.expanded ? 1 : 0
            enabled: notch.expanded
            spacing: 8
            Item { Layout.preferredHeight: 4 }
            RowLayout {
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                spacing: 10
                Rectangle { width: 3; height: 18; radius: 1.5; color: Hud.blue }
                Text { text: hud.headerTitle; color: "white"; font.pixelSize: 15; font.bold: true; elide: Text.ElideRight; Layout.fillWidth: true }
            }
            RowLayout {
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                spacing: 6
                Text { text: Hud.glyph("calendar"); color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 12 }
                Text { text: hud.linkedEventLabel; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 12; elide: Text.ElideRight; Layout.fillWidth: true }
                RelinkMenuButton {
                    objectName: "notchRelink"
                    source: hud
                    font.pixelSize: 12
                    color: Hud.blue
                    leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                }
            }
            RowLayout {
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                spacing: 8
                HudRoundButton {
                    diameter: 22; symbol: hud.micSymbol; acts: hud.micEnabled; opacity: acts ? 1 : 0.4
                    glyphColor: hud.micOrange ? Hud.orange : "white"; onActivated: hud.toggleMic()
                }
                HudRoundButton {
                    diameter: 22; symbol: hud.speakerSymbol; acts: hud.speakerEnabled; opacity: acts ? 1 : 0.4
                    glyphColor: hud.speakerOrange ? Hud.orange : "white"; onActivated: hud.toggleSpeaker()
                }
                Text { visible: hud.muteCaption !== ""; text: hud.muteCaption; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 11 }
                Item { Layout.fillWidth: true }
            }
            HudMeetMutePromptRow {
                objectName: "notchMeetMuteRow"
                visible: hud.showsMeetMutePrompt
                compact: false
                Layout.leftMargin: 28
                Layout.rightMargin: 28
            }
            HudSplitSuggestionRow {
                objectName: "notchSplitRow"
                visible: hud.showsSplitSuggestion
                compact: false
                Layout.leftMargin: 28
                Layout.rightMargin: 28
            }
            RowLayout {
                visible: hud.countdownText !== ""
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                spacing: 10
                Text { text: Hud.glyph("timer"); color: Hud.orange; font.pixelSize: 15; font.bold: true }
                Text { text: "退出検知"; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 13 }
                Text { text: hud.countdownText; color: Hud.orange; font.pixelSize: 20; font.bold: true }
                Item { Layout.fillWidth: true }
                HudTextButton { title: "録音を続ける"; onActivated: hud.keepRecording() }
            }
            ContinuationPendingBadge {
                objectName: "notchContinuationBadge"
                visible: hud.continuationPending
                Layout.leftMargin: 28
            }
        }
    }

    TapHandler {
        onTapped: notch.handleClick(false)
    }
}
