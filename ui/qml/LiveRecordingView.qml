import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live
import "TextBreaks.js" as Breaks

// The live recording screen of the main window's detail area. Binds to `live`
// (LiveScreenModels): its screen, meters, controls, notes, assist and copy models.
Rectangle {
    id: root
    color: palette.window
    readonly property var screen: live.screen

    // Idle: only the placeholder.
    Column {
        visible: root.screen.idle
        anchors.centerIn: parent
        spacing: 8
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: Live.glyph("waveform"); font.pixelSize: 40; color: Live.secondary }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "録音していません"; font.pixelSize: 18; font.bold: true; color: palette.windowText }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "録音を開始すると、ここにライブの文字起こしが表示されます。"
            font.pixelSize: 13
            color: Live.secondary
        }
    }

    ColumnLayout {
        visible: !root.screen.idle
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        // Header: title, elapsed time, event row; meters; stop.
        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            ColumnLayout {
                spacing: 2
                Layout.maximumWidth: 360
                RowLayout {
                    spacing: 6
                    Text {
                        objectName: "liveTitle"
                        text: root.screen.title
                        font.pixelSize: 15; font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        Layout.maximumWidth: 260
                        color: palette.windowText
                    }
                    Rectangle {
                        visible: root.screen.showsSavingBadge
                        radius: height / 2
                        implicitWidth: savingRow.implicitWidth + 10
                        implicitHeight: savingRow.implicitHeight + 2
                        color: Qt.rgba(0, 0.48, 1, 0.15)
                        Row {
                            id: savingRow
                            anchors.centerIn: parent
                            spacing: 3
                            BusyIndicator { running: parent.visible; width: 10; height: 10 }
                            Text { text: "保存中…"; font.pixelSize: 10; font.weight: Font.Medium; color: Live.blue }
                        }
                    }
                    ToolButton {
                        objectName: "renameButton"
                        visible: root.screen.showsRename
                        text: Live.glyph("pencil")
                        implicitWidth: 28; implicitHeight: 28
                        ToolTip.text: "名前を変更"
                        ToolTip.visible: hovered
                        onClicked: root.screen.beginRename()
                    }
                }
                Text {
                    text: root.screen.elapsedText
                    font.family: "monospace"
                    font.pixelSize: 22
                    color: root.screen.elapsedSecondary ? Live.secondary : palette.windowText
                }
                RowLayout {
                    spacing: 6
                    Text { text: Live.glyph("calendar"); font.pixelSize: 11; color: Live.secondary }
                    Text {
                        text: root.screen.linkedEventLabel
                        font.pixelSize: 11
                        color: Live.secondary
                        elide: Text.ElideRight
                        Layout.maximumWidth: 240
                    }
                    RelinkMenuButton { visible: root.screen.showsRelinkMenu; source: root.screen }
                }
            }
            DualLevelMeter {
                meters: live.meters
                Layout.preferredWidth: 260
                Layout.maximumWidth: 260
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "stopButton"
                enabled: root.screen.stopEnabled
                onClicked: root.screen.stop()
                contentItem: Text {
                    text: Live.glyph("stop.fill") + " 録音を停止"
                    font.pixelSize: 14
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle { radius: 6; color: Live.red; opacity: parent.enabled ? 1 : 0.4 }
                padding: 10
            }
        }

        // The recorder's notices.
        NoticeStack {
            objectName: "notices"
            Layout.fillWidth: true
            placement: "banner"
            notices: root.screen.notices
            symbolOf: Live.glyph
            colorOf: Live.color
            onActionClicked: (kind, index) => root.screen.performNoticeAction(kind, index)
        }
        CountdownRow { controls: live.controls; Layout.fillWidth: true }

        // Continuation, summary style and terms.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            ContinuationRow { controls: live.controls; Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: 20
                SummaryStyleChips { controls: live.controls; Layout.alignment: Qt.AlignTop }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                TermsButton { controls: live.controls; Layout.maximumWidth: 160; Layout.preferredWidth: 160; Layout.alignment: Qt.AlignTop }
            }
        }

        MeetingNotesEditor { notes: live.notes; Layout.fillWidth: true }
        LiveAssistSection { assist: live.assist; Layout.fillWidth: true }

        // The transcript: header with the copy button, then the list.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                Text { text: "文字起こし"; font.pixelSize: 11; font.weight: Font.DemiBold; color: Live.secondary }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "copyButton"
                    enabled: live.copy.enabled
                    text: Live.glyph(live.copy.systemImage) + " " + live.copy.title
                    font.pixelSize: 11
                    ToolTip.text: live.copy.help
                    ToolTip.visible: hovered
                    onClicked: live.copy.copy()
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property var rows: root.screen.transcript

                Column {
                    visible: parent.rows.showsWaitingPlaceholder
                    anchors.centerIn: parent
                    spacing: 6
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: Live.glyph("text.bubble"); font.pixelSize: 28; color: Live.secondary }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: root.screen.placeholderTitle; font.pixelSize: 15; font.bold: true; color: palette.windowText }
                    Text {
                        objectName: "livePlaceholderNote"
                        visible: text !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(480, parent.parent.width - 40)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: Breaks.keepNamesWhole(root.screen.placeholderNote)
                        font.pixelSize: 12
                        color: Live.secondary
                    }
                }

                ListView {
                    id: list
                    objectName: "liveTranscriptList"
                    visible: !parent.rows.showsWaitingPlaceholder
                    anchors.fill: parent
                    clip: true
                    spacing: 6
                    topMargin: 4
                    bottomMargin: 4
                    model: parent.rows
                    reuseItems: true
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    delegate: RowLayout {
                        required property string text
                        required property string label
                        required property string labelColor
                        required property bool isVolatile
                        width: ListView.view.width - 16
                        x: 8
                        spacing: 8
                        Text {
                            visible: label !== ""
                            text: label
                            font.pixelSize: 10; font.weight: Font.DemiBold
                            color: Live.color(labelColor)
                            Layout.alignment: Qt.AlignTop
                            topPadding: 2
                        }
                        Text {
                            Layout.fillWidth: true
                            text: parent.text
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                            color: isVolatile ? Live.secondary : palette.windowText
                            topPadding: 2
                            bottomPadding: 2
                        }
                    }
                    function report() { root.screen.scrollGeometryChanged(contentHeight, contentY - originY, height) }
                    onContentHeightChanged: report()
                    onContentYChanged: report()
                    onHeightChanged: report()
                    onVisibleChanged: if (visible) root.screen.listAppeared()
                    Component.onCompleted: if (visible) root.screen.listAppeared()
                    Connections {
                        target: root.screen
                        function onScrollToBottomRequested() { list.positionViewAtEnd() }
                    }

                    // "最新へ": shown while the list does not follow.
                    Rectangle {
                        objectName: "jumpToLatest"
                        visible: !root.screen.pinnedToBottom
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 12
                        radius: height / 2
                        implicitWidth: jump.implicitWidth + 16
                        implicitHeight: jump.implicitHeight + 10
                        color: Qt.rgba(1, 1, 1, 0.92)
                        border.color: Qt.rgba(0, 0.48, 1, 0.3)
                        Text { id: jump; anchors.centerIn: parent; text: Live.glyph("arrow.down") + " 最新へ"; font.pixelSize: 11; font.weight: Font.Medium; color: Live.blue }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: root.screen.jumpToLatest() }
                    }
                }
            }
        }
    }

    Dialog {
        id: rename
        title: "名前を変更"
        visible: root.screen.isRenamingTitle
        anchors.centerIn: parent
        modal: true
        width: 360
        TextField {
            width: parent.width
            placeholderText: "名前"
            text: root.screen.titleDraft
            onTextEdited: root.screen.titleDraft = text
            onAccepted: root.screen.commitTitleRename()
        }
        footer: DialogButtonBox {
            Button { text: "変更"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: root.screen.commitTitleRename()
        onRejected: root.screen.cancelRename()
        onClosed: root.screen.cancelRename()
    }
}
