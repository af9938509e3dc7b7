import QtQuick
import QtQuick.Layouts
import "HudParts.js" as Hud

// The floating recording indicator: binds to `hud` (HudViewModel), `indicator` (its
// controller) and `panelHost` (the window).
Item {
    id: root
    width: 124
    height: 32

    readonly property bool expanded: indicator.expanded
    readonly property bool stopEnabled: indicator.stopEnabled
    readonly property string layoutName: hud.layout
    readonly property bool pill: layoutName === "pill" || layoutName === "pillWithBadge"

    // The background: a click that does not move the panel expands it; a drag moves it.
    MouseArea {
        id: dragArea
        anchors.fill: parent
        property point pressAt
        property bool moved: false
        onPressed: (mouse) => { pressAt = Qt.point(mouse.x, mouse.y); moved = false }
        onPositionChanged: (mouse) => {
            if (!moved && (Math.abs(mouse.x - pressAt.x) > 3 || Math.abs(mouse.y - pressAt.y) > 3)) {
                moved = true
                panelHost.startMove()
            }
        }
        onReleased: { if (!moved) panelHost.click() }
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        radius: root.pill ? height / 2 : 20
    }

    component RecordingMark: Row {
        id: mark
        // The mute marker's place is kept while nothing is muted wherever a button follows, so
        // that a mute does not move that button from under the pointer.
        property bool keepsPlace: true
        spacing: 4
        Rectangle {
            width: 8; height: 8; radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: Hud.red
            opacity: hud.finalizing ? 0.5 : 1
        }
        Text {
            readonly property bool shown: hud.muteMarker !== ""
            visible: shown || mark.keepsPlace
            opacity: shown ? 1 : 0
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            text: shown ? Hud.glyph(hud.muteMarker) : ""
            color: Hud.orange
            font.pixelSize: 11
            font.bold: true
            Accessible.name: "ミュート中"
            Accessible.ignored: !shown
        }
    }
    component TimeLabel: Text {
        text: hud.timeText
        color: "white"
        font.family: "monospace"
        font.pixelSize: 15
        font.weight: Font.Medium
    }
    component StopButton: HudRoundButton {
        symbol: "stop.fill"
        fill: Hud.red
        opacity: root.stopEnabled ? 1 : 0.4
        acts: root.stopEnabled && !hud.finalizing
        help: "録音を停止"
        onActivated: hud.stop(root.stopEnabled)
    }
    component MuteToggle: HudRoundButton {
        diameter: 20
        opacity: acts ? 1 : 0.4
    }

    // Pill, with the continuation badge when one is pending.
    RowLayout {
        visible: root.pill
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        RecordingMark { keepsPlace: root.expanded || root.layoutName === "pillWithBadge" }
        TimeLabel {}
        ContinuationPendingBadge { visible: root.layoutName === "pillWithBadge" }
        Row {
            visible: root.expanded
            spacing: 6
            MuteToggle {
                objectName: "indicatorMicToggle"
                symbol: hud.micSymbol; acts: hud.micEnabled; help: hud.micTitle
                glyphColor: hud.micOrange ? Hud.orange : "white"
                onActivated: hud.toggleMic()
            }
            MuteToggle {
                symbol: hud.speakerSymbol; acts: hud.speakerEnabled; help: hud.speakerTitle
                glyphColor: hud.speakerOrange ? Hud.orange : "white"
                onActivated: hud.toggleSpeaker()
            }
        }
        Item { Layout.fillWidth: true }
        StopButton { visible: root.expanded; diameter: 18 }
    }

    // One-row countdown card.
    RowLayout {
        visible: root.layoutName === "countdown"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10
        Text { text: Hud.glyph("timer"); color: Hud.orange; font.pixelSize: 17; font.bold: true }
        Column {
            spacing: 0
            Text { text: "退出検知"; color: Qt.rgba(1, 1, 1, 0.7); font.pixelSize: 11; font.weight: Font.Medium }
            Text { text: hud.countdownText; color: Hud.orange; font.pixelSize: 16; font.bold: true }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
        HudTextButton { title: "録音を続ける"; Layout.rightMargin: 2; onActivated: hud.keepRecording() }
        StopButton { diameter: 24 }
    }

    // Two-row countdown card with the pending continuation.
    ColumnLayout {
        visible: root.layoutName === "countdownWithContinuation"
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 6
        RowLayout {
            spacing: 10
            Text { text: Hud.glyph("timer"); color: Hud.orange; font.pixelSize: 15; font.bold: true }
            Text { text: "退出検知・" + hud.countdownText; color: Hud.orange; font.pixelSize: 15; font.bold: true }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            HudTextButton { title: "録音を続ける"; compact: true; Layout.rightMargin: 2; onActivated: hud.keepRecording() }
            StopButton { diameter: 22 }
        }
        RowLayout {
            spacing: 10
            RecordingMark {}
            TimeLabel {}
            ContinuationPendingBadge {}
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
        }
    }

    // The two question cards: a status row and the question.
    ColumnLayout {
        visible: root.layoutName === "split" || root.layoutName === "meetMute"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 4
        RowLayout {
            spacing: 8
            RecordingMark {}
            TimeLabel {}
            Item { Layout.fillWidth: true }
            StopButton { visible: root.expanded; diameter: 18 }
        }
        HudSplitSuggestionRow { visible: root.layoutName === "split" }
        HudMeetMutePromptRow { visible: root.layoutName === "meetMute" }
    }
}
