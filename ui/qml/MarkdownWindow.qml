import QtQuick
import QtQuick.Controls

// A summary's Markdown blocks in a scroll view; the items come from `markdownItems`.
Rectangle {
    color: palette.window
    ScrollView {
        id: scroll
        anchors.fill: parent
        anchors.margins: 16
        MarkdownView { width: scroll.availableWidth; items: markdownItems }
    }
}
