import QtQuick
import QtQuick.Layouts
import "LiveParts.js" as Live

// Opens the terms window; the badge counts the terms attached to the recording.
RowLayout {
    id: root
    property var controls
    spacing: 6
    Text { text: Live.glyph("text.book.closed"); font.pixelSize: 11; color: Live.secondary }
    Text { text: "用語"; font.pixelSize: 11; color: Live.secondary }
    Rectangle {
        visible: root.controls.termsBadge !== ""
        radius: height / 2
        implicitWidth: badge.implicitWidth + 10
        implicitHeight: badge.implicitHeight + 2
        color: Qt.rgba(0, 0.48, 1, 0.15)
        Text { id: badge; anchors.centerIn: parent; text: root.controls.termsBadge; font.pixelSize: 10; font.weight: Font.Medium; color: Live.blue }
    }
    Item { Layout.fillWidth: true }
    Text { text: Live.glyph("chevron.right"); font.pixelSize: 10; color: Live.tertiary }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.controls.openTerms() }
}
