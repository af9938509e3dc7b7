import QtQuick
import QtQuick.Layouts
import "LiveParts.js" as Live

// The summary style of the current recording, one chip per style.
ColumnLayout {
    id: root
    property var controls
    spacing: 6
    Text { text: Live.glyph("doc.text") + " 要約スタイル"; font.pixelSize: 11; color: Live.secondary }
    RowLayout {
        spacing: 6
        Repeater {
            model: root.controls.chips
            delegate: Rectangle {
                required property var modelData
                required property int index
                radius: height / 2
                implicitWidth: chipText.implicitWidth + 16
                implicitHeight: chipText.implicitHeight + 6
                color: modelData.selected ? Qt.rgba(0, 0.48, 1, 0.15) : Qt.rgba(0.54, 0.54, 0.56, 0.1)
                border.color: modelData.selected ? Live.blue : "transparent"
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    text: modelData.text
                    font.pixelSize: 11
                    color: modelData.selected ? Live.blue : palette.windowText
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: root.controls.chooseStyle(index) }
            }
        }
    }
}
