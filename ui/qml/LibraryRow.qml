import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "ButtonColors.js" as Colors

// One stored recording in the library list. Binds to the row's model roles.
ItemDelegate {
    id: row
    required property int index
    required property string recordingID
    required property string title
    required property string subtitle
    required property string subtitleHelp
    required property string duration
    required property string statusText
    required property string statusTone
    required property string processingText
    required property string audioDeletedText
    required property string recoveredText
    required property string driveKind
    required property string driveSymbol
    required property string driveHelp
    required property string driveBadgeText
    required property string driveBadgeTone
    required property string accessibility
    required property bool selected
    required property bool firstBaseline
    signal menuRequested(string recordingID, real x, real y)

    width: ListView.view ? ListView.view.width : 280
    highlighted: selected
    topPadding: 3
    bottomPadding: 3
    leftPadding: 12
    rightPadding: 12
    Accessible.name: accessibility
    background: Rectangle {
        color: row.selected ? Qt.rgba(0, 0.478, 1, 0.18) : (row.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent")
        radius: 6
    }
    contentItem: RowLayout {
        spacing: 10
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: row.firstBaseline ? Qt.AlignTop : Qt.AlignVCenter
            Text {
                text: row.title
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                color: palette.windowText
                Layout.fillWidth: true
                ToolTip.text: row.title
                ToolTip.visible: titleHover.hovered && truncated
                HoverHandler { id: titleHover }
            }
            Text {
                visible: row.subtitle !== ""
                text: row.subtitle
                font.pixelSize: 10
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Colors.color("secondary")
                Layout.fillWidth: true
                ToolTip.text: row.subtitleHelp
                ToolTip.visible: subtitleHover.hovered
                HoverHandler { id: subtitleHover }
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Text {
                Layout.alignment: Qt.AlignRight
                text: row.duration
                font.pixelSize: 11
                font.family: "monospace"
                color: Colors.color("secondary")
            }
            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 4
                StatusBadge { text: row.statusText; tone: row.statusTone }
                StatusBadge { text: row.processingText; tone: "info"; showsProgress: true }
                StatusBadge { text: row.audioDeletedText; tone: "neutral" }
                StatusBadge { objectName: "recoveredBadge"; text: row.recoveredText; tone: "warning" }
                Text {
                    visible: row.driveKind === "failed" || row.driveKind === "published"
                    text: row.driveKind === "failed" ? "☁!" : "☁✓"
                    font.pixelSize: 10
                    color: row.driveKind === "failed" ? Colors.tone("warning") : Colors.tone("active")
                    Accessible.name: row.driveHelp
                    ToolTip.text: row.driveHelp
                    ToolTip.visible: driveHover.hovered
                    HoverHandler { id: driveHover }
                }
                StatusBadge {
                    visible: row.driveKind === "badge"
                    text: row.driveBadgeText
                    tone: row.driveBadgeTone
                }
            }
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => row.menuRequested(row.recordingID, point.position.x, point.position.y)
    }
}
