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
    readonly property var header: vm.transcriptHeader
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        Text { text: "文字起こし"; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "copyPlainButton"
            text: (root.header.plainCopied ? "✓ " : "❐ ") + root.header.plainTitle
            enabled: root.header.hasSegments
            ToolTip.text: "時刻・話者つきでコピー（共有用）"
            ToolTip.visible: hovered
            onClicked: root.vm.copyPlain()
        }
        Button {
            objectName: "copyMarkdownButton"
            text: (root.header.aiCopied ? "✓ " : "❐ ") + root.header.aiTitle
            enabled: root.header.hasSegments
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
            visible: !root.header.hasSegments
            anchors.fill: parent
            Column {
                anchors.centerIn: parent
                spacing: 6
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "❝"; font.pixelSize: 30; color: Live.secondary }
                Text {
                    objectName: "transcriptPlaceholder"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.header.placeholder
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
                    text: Breaks.keepNamesWhole(root.header.placeholderNote || "")
                    font.pixelSize: 12
                    color: Live.secondary
                }
            }
        }

        ListView {
            id: list
            objectName: "transcriptList"
            visible: root.header.hasSegments
            anchors.fill: parent
            clip: true
            spacing: 8
            topMargin: 4
            bottomMargin: 4
            model: root.vm.transcriptRows
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            header: Text {
                visible: root.header.partial
                height: visible ? implicitHeight + 8 : 0
                text: "▲ 一部欠落（録音途中から/取りこぼし）"
                font.pixelSize: 10
                color: Live.orange
            }
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool current: modelData.id === root.vm.currentRowID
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
                        text: row.modelData.time
                        fontSize: 10
                        ToolTip.text: "この位置へ頭出し"
                        ToolTip.visible: hovered
                        contentItem: Text {
                            text: row.modelData.time
                            font.pixelSize: 10
                            font.family: "monospace"
                            color: row.current ? Live.blue : Live.secondary
                        }
                        onClicked: root.vm.rowSeek(row.modelData.start)
                    }
                    Text {
                        visible: row.modelData.chipKind === "self"
                        Layout.alignment: Qt.AlignTop
                        text: "自分"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: Live.blue
                    }
                    AbstractButton {
                        id: chip
                        visible: row.modelData.chipKind === "chip"
                        Layout.alignment: Qt.AlignTop
                        enabled: (row.modelData.menuRef || "") !== ""
                        opacity: row.modelData.lowConfidence ? 0.55 : 1
                        contentItem: Text {
                            text: (row.modelData.chipText || "") + (row.modelData.lowConfidence ? " ?" : "")
                                  + (chip.enabled ? " ▾" : "")
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: row.modelData.chipTeal ? Live.teal : Live.blue
                        }
                        ToolTip.text: row.modelData.help || ""
                        ToolTip.visible: hovered && (row.modelData.help || "") !== ""
                        HoverHandler { enabled: true }
                        onClicked: speakerMenu.popup()
                        DetailRowSpeakerMenu {
                            id: speakerMenu
                            objectName: "rowSpeakerMenu"
                            vm: root.vm
                            ref: row.modelData.menuRef || ""
                            who: row.modelData.chipText || ""
                            editStart: row.modelData.editStart
                            editEnd: row.modelData.editEnd
                        }
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        text: row.modelData.text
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
                    const rows = root.vm.transcriptRows
                    for (let i = 0; i < rows.length; ++i) {
                        if (rows[i].id === rowID) {
                            scrollToRow.stop()
                            const from = list.contentY
                            list.positionViewAtIndex(i, ListView.Center)
                            const to = list.contentY
                            list.contentY = from
                            scrollToRow.from = from
                            scrollToRow.to = to
                            scrollToRow.start()
                            return
                        }
                    }
                }
            }
        }
    }
}
