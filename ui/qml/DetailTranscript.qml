import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live
import "TextBreaks.js" as Breaks

// The transcript of the detail screen: the header with its two copies, then the rows with
// their time buttons, speaker chips and texts; the row under the player is highlighted.
ColumnLayout {
    id: root
    property var vm
    readonly property var transcript: vm.transcript
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Text { text: "文字起こし"; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "copyPlainButton"
            text: (root.transcript.plainCopied ? "✓ " : "❐ ") + root.transcript.plainTitle
            enabled: root.transcript.hasSegments
            ToolTip.text: "時刻・話者つきでコピー（共有用）"
            ToolTip.visible: hovered
            onClicked: root.vm.copyPlain()
        }
        Button {
            objectName: "copyMarkdownButton"
            text: (root.transcript.aiCopied ? "✓ " : "❐ ") + root.transcript.aiTitle
            enabled: root.transcript.hasSegments
            ToolTip.text: "時刻・話者・信頼度つきの Markdown をコピー（LLM に貼る用）"
            ToolTip.visible: hovered
            onClicked: root.vm.copyMarkdown()
        }
    }

    // The placeholder and the rows share one place; the layout sees one item whatever shows.
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        Item {
            visible: !root.transcript.hasSegments
            anchors.fill: parent
            Column {
                anchors.centerIn: parent
                spacing: 6
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "❝"; font.pixelSize: 30; color: Live.secondary }
                Text {
                    objectName: "transcriptPlaceholder"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.transcript.placeholder
                    font.pixelSize: 15
                    font.bold: true
                    color: palette.windowText
                }
                Text {
                    objectName: "transcriptPlaceholderNote"
                    visible: text !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(480, parent.parent.width - 40)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: Breaks.keepNamesWhole(root.transcript.placeholderNote)
                    font.pixelSize: 12
                    color: Live.secondary
                }
            }
        }

        ListView {
            id: list
            objectName: "transcriptList"
            visible: root.transcript.hasSegments
            anchors.fill: parent
            clip: true
            spacing: 8
            topMargin: 4
            bottomMargin: 4
            model: root.transcript.rows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            header: Text {
                objectName: "transcriptPartialNote"
                visible: root.transcript.partial
                width: list.width
                height: visible ? implicitHeight + 8 : 0
                wrapMode: Text.Wrap
                text: "▲ " + root.transcript.partialNote
                font.pixelSize: 10
                color: Live.orange
            }
            delegate: Rectangle {
                id: row
                required property int index
                required property string rowID
                required property real start
                required property string time
                required property string text
                required property real editStart
                required property real editEnd
                required property string chipKind
                required property string chipText
                required property bool chipTeal
                required property bool lowConfidence
                required property string menuRef
                required property string help
                readonly property bool current: rowID === root.transcript.currentRowID
                width: list.width
                implicitHeight: line.implicitHeight + 8
                radius: 6
                color: current ? Qt.rgba(0, 0.478, 1, 0.18) : "transparent"
                RowLayout {
                    id: line
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    LinkButton {
                        Layout.alignment: Qt.AlignTop
                        text: row.time
                        fontSize: 10
                        ToolTip.text: "この位置へ頭出し"
                        ToolTip.visible: hovered
                        contentItem: Text {
                            text: row.time
                            font.pixelSize: 10
                            font.family: "monospace"
                            color: row.current ? Live.blue : Live.secondary
                        }
                        onClicked: root.vm.rowSeek(row.start)
                    }
                    Text {
                        visible: row.chipKind === "self"
                        Layout.alignment: Qt.AlignTop
                        text: "自分"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: Live.blue
                    }
                    AbstractButton {
                        id: chip
                        visible: row.chipKind === "chip"
                        Layout.alignment: Qt.AlignTop
                        enabled: row.menuRef !== ""
                        opacity: row.lowConfidence ? 0.55 : 1
                        contentItem: Text {
                            text: row.chipText + (row.lowConfidence ? " ?" : "")
                                  + (chip.enabled ? " ▾" : "")
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: row.chipTeal ? Live.teal : Live.blue
                        }
                        ToolTip.text: row.help
                        ToolTip.visible: hovered && row.help !== ""
                        HoverHandler { enabled: true }
                        onClicked: speakerMenu.popup()
                        DetailRowSpeakerMenu {
                            id: speakerMenu
                            objectName: "rowSpeakerMenu"
                            vm: root.vm
                            ref: row.menuRef
                            who: row.chipText
                            editStart: row.editStart
                            editEnd: row.editEnd
                        }
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        text: row.text
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 13
                        color: palette.windowText
                    }
                }
            }
            // The scroll to a new current row: where centring puts the row, reached in 0.2 s.
            NumberAnimation {
                id: scrollToRow
                objectName: "transcriptScroll"
                target: list
                property: "contentY"
                duration: 200
                easing.type: Easing.InOutQuad
            }
            Connections {
                target: root.vm
                function onScrollToRowRequested(rowID) {
                    const i = root.transcript.rows.indexOf(rowID)
                    if (i < 0) return
                    scrollToRow.stop()
                    const from = list.contentY
                    list.positionViewAtIndex(i, ListView.Center)
                    const to = list.contentY
                    list.contentY = from
                    scrollToRow.from = from
                    scrollToRow.to = to
                    scrollToRow.start()
                }
            }
        }
    }
}
