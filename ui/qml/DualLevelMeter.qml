import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The microphone's and the other party's level, each with its mute toggle. Binds to `meters`
// (RecordingCardModel).
ColumnLayout {
    id: root
    property var meters
    spacing: 6

    component LabeledMeter: ColumnLayout {
        id: meter
        property var row
        signal toggled()
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                id: toggle
                implicitWidth: 20
                implicitHeight: 18
                color: "transparent"
                Rectangle {
                    anchors.centerIn: parent
                    width: 18; height: 18; radius: 9
                    color: Qt.rgba(0, 0, 0, hover.hovered && meter.row.canToggle ? 0.16 : 0.08)
                }
                Text {
                    anchors.centerIn: parent
                    text: Live.glyph(meter.row.systemImage)
                    font.pixelSize: 11
                    color: Live.color(meter.row.iconColor)
                }
                HoverHandler { id: hover }
                TapHandler { enabled: meter.row.canToggle; onTapped: meter.toggled() }
                ToolTip.visible: hover.hovered
                ToolTip.text: meter.row.toggleTitle
                opacity: meter.row.canToggle ? 1 : 0.5
            }
            Text {
                Layout.preferredWidth: 60
                text: meter.row.title
                font.pixelSize: 10
                color: meter.row.titleTertiary ? Live.tertiary : Live.secondary
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: 6
                Rectangle { anchors.fill: parent; radius: 3; color: Live.quaternary }
                Rectangle {
                    height: parent.height
                    radius: 3
                    width: parent.width * meter.row.fill
                    color: Live.color(meter.row.barColor)
                    Behavior on width { NumberAnimation { duration: 60; easing.type: Easing.Linear } }
                }
            }
        }
        Row {
            visible: meter.row.caption !== ""
            leftPadding: 28
            spacing: 3
            Text { visible: meter.row.showsMeetBadge; text: Live.glyph("video.fill"); font.pixelSize: 9; color: Live.secondary }
            Text { text: meter.row.caption; font.pixelSize: 10; color: Live.secondary; elide: Text.ElideRight }
        }
    }

    LabeledMeter { Layout.fillWidth: true; row: root.meters.micRow; onToggled: root.meters.toggleMic() }
    LabeledMeter { Layout.fillWidth: true; row: root.meters.speakerRow; onToggled: root.meters.toggleSpeaker() }
}
