import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live
import "ButtonColors.js" as Colors

// The detail screen of one stored recording in the main window's detail area. Binds to
// `detail` (DetailViewModel): the main column on the left, the inspector on the right.
Rectangle {
    id: root
    color: palette.window
    readonly property var vm: detail
    readonly property var header: vm.header
    readonly property var player: vm.player
    readonly property var speakers: vm.speakers

    // A message of the main column that may wrap. When the column gives a wrapped text its width
    // while placing its items, it can miss the taller height the text then takes and keep the
    // one-line one, so the later lines run over the item below. Here the text wraps at the
    // column's own width, which is set before the column places its items, and the item the
    // column places takes the text's height.
    component ColumnMessage: Item {
        property alias text: label.text
        property alias color: label.color
        readonly property alias lineCount: label.lineCount
        readonly property alias contentHeight: label.contentHeight
        Layout.fillWidth: true
        implicitHeight: label.implicitHeight
        Text {
            id: label
            width: parent.parent ? parent.parent.width : 0
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    // A text of the info row, as tall as the badges beside it so that a wrapped line keeps them level.
    component InfoText: Text {
        font.pixelSize: 11
        color: Live.secondary
        height: 20
        verticalAlignment: Text.AlignVCenter
    }

    // The space key plays and pauses, except while typing in the inspector.
    Shortcut {
        sequence: "Space"
        enabled: root.vm.found && !root.vm.inspectorHasFocus && root.header.showsWaveform
                 && !renameDialog.visible && !speakerRenameDialog.visible
        onActivated: root.vm.space()
    }

    Column {
        visible: !root.vm.found
        anchors.centerIn: parent
        spacing: 8
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "〰̸"; font.pixelSize: 40; color: Live.secondary }
        Text { objectName: "detailNotFound"; anchors.horizontalCenter: parent.horizontalCenter; text: "録音が見つかりません"; font.pixelSize: 18; font.bold: true; color: palette.windowText }
    }

    RowLayout {
        visible: root.vm.found
        anchors.fill: parent
        spacing: 0

        // ---- Main column.
        ColumnLayout {
            objectName: "detailMainColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 12

            // Top bar. Its items shrink or wrap rather than set a width the screen has to keep,
            // so that the inspector beside the column stays inside the window.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    objectName: "detailHeaderColumn"
                    spacing: 4
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        // Cut with an ellipsis only where the row has no room for it.
                        Text {
                            objectName: "detailTitle"
                            text: root.header.title
                            font.pixelSize: 17; font.weight: Font.DemiBold
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                            // Whole pixels: the layout rounds its items' edges, and a text given less than its
                            // width, by a fraction of a pixel, is cut.
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            Layout.minimumWidth: Math.min(implicitWidth, 80)
                            color: palette.windowText
                            ToolTip.text: text
                            ToolTip.visible: titleHover.hovered && truncated
                            HoverHandler { id: titleHover }
                        }
                        IconButton {
                            objectName: "renameTitleButton"
                            size: 28
                            symbol: Live.glyph("pencil")
                            text: "名前を変更"
                            ToolTip.text: "名前を変更"
                            ToolTip.visible: hovered
                            onClicked: root.vm.renameTitle()
                        }
                    }
                    // Info row: on one line where it fits, its badges and links wrapping onto
                    // the next where the bar is narrower.
                    WrappingRow {
                        objectName: "detailInfoRow"
                        spacing: 8
                        InfoText { text: root.header.date }
                        InfoText { text: "・" }
                        InfoText { objectName: "detailLength"; text: root.header.length }
                        InfoText { visible: root.header.size !== ""; text: "・" }
                        InfoText { visible: root.header.size !== ""; text: root.header.size }
                        StatusBadge {
                            size: "regular"
                            text: root.header.statusBadgeText
                            tone: root.header.statusBadgeTone
                        }
                        StatusBadge {
                            objectName: "detailProcessingBadge"
                            size: "regular"
                            text: root.header.processingBadgeText
                            tone: "info"
                            showsProgress: true
                        }
                        StatusBadge {
                            objectName: "detailDriveBadge"
                            size: "regular"
                            text: root.header.driveBadgeText
                            tone: root.header.driveBadgeTone
                            showsProgress: root.header.driveBadgeProgress
                        }
                        LinkButton {
                            visible: root.header.documentURL !== ""
                            text: "Doc を開く"
                            fontSize: 11
                            ToolTip.text: root.header.documentURL
                            ToolTip.visible: hovered
                            onClicked: root.vm.openDoc()
                        }
                        LinkButton {
                            visible: root.header.showsRetry
                            enabled: !root.header.isPublishingNow
                            text: root.header.isPublishingNow ? "◌" : "再試行"
                            fontSize: 11
                            ToolTip.text: "Drive への保存をもう一度試します"
                            ToolTip.visible: hovered
                            onClicked: root.vm.retryDrive()
                        }
                    }
                    DetailEventRow { Layout.fillWidth: true; row: root.vm.eventRow }
                    // Counterparty row: the chip and the link to the previous recording.
                    WrappingRow {
                        spacing: 12
                        Loader {
                            active: root.vm.counterpartyChip !== null
                            sourceComponent: Component { CounterpartyChip { chip: root.vm.counterpartyChip } }
                        }
                        LinkButton {
                            objectName: "previousRecordingLink"
                            visible: root.header.previousLabel !== ""
                            text: root.header.previousLabel
                            fontSize: 11
                            ToolTip.text: root.header.previousHelp
                            ToolTip.visible: hovered
                            onClicked: root.vm.openPrevious()
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "inspectorToggle"
                    Layout.alignment: Qt.AlignTop
                    text: "✦ 要約と入力"
                    highlighted: root.vm.showSummary
                    Accessible.selected: root.vm.showSummary
                    ToolTip.text: "要約と入力（会議メモ・用語）のインスペクタを開閉します"
                    ToolTip.visible: hovered
                    onClicked: root.vm.toggleInspector()
                }
                Button {
                    objectName: "moreMenuButton"
                    Layout.alignment: Qt.AlignTop
                    text: "⋯"
                    implicitWidth: 40
                    Accessible.name: "その他の操作"
                    ToolTip.text: "その他の操作"
                    ToolTip.visible: hovered
                    onClicked: moreMenu.popup()
                    Menu {
                        id: moreMenu
                        objectName: "detailMoreMenu"
                        // As wide as its widest item, so that none is cut.
                        width: {
                            var widest = 0
                            for (var i = 0; i < count; ++i) {
                                var item = itemAt(i)
                                if (item && item.visible) widest = Math.max(widest, item.implicitWidth)
                            }
                            return widest + leftPadding + rightPadding
                        }
                        MenuItem {
                            visible: root.header.showsPublish
                            height: visible ? implicitHeight : 0
                            text: "➤ " + root.header.publishTitle
                            enabled: root.header.publishEnabled
                            onTriggered: root.vm.publish()
                        }
                        MenuSeparator { visible: root.header.showsPublish; height: visible ? implicitHeight : 0 }
                        MenuItem { text: "✂ トリム…"; enabled: root.header.trimEnabled; onTriggered: root.vm.trim() }
                        Menu {
                            title: "⇩ " + root.header.exportTitle
                            enabled: root.header.exportEnabled
                            id: exportMenu
                            Instantiator {
                                model: root.header.exportTracks
                                delegate: MenuItem {
                                    required property string track
                                    required property string label
                                    text: label
                                    onTriggered: root.vm.exportTrack(track)
                                }
                                onObjectAdded: (index, object) => exportMenu.insertItem(index, object)
                                onObjectRemoved: (index, object) => exportMenu.removeItem(object)
                            }
                        }
                        MenuSeparator {}
                        MenuItem { text: "↻ 再文字起こし…"; enabled: root.header.retranscribeEnabled; onTriggered: root.vm.retranscribe() }
                        MenuItem { text: "👥 " + root.header.relabelTitle; enabled: root.header.relabelEnabled; onTriggered: root.vm.relabel() }
                        MenuItem {
                            visible: root.header.relabelNote !== ""
                            height: visible ? implicitHeight : 0
                            text: root.header.relabelNote
                            enabled: false
                        }
                    }
                }
            }

            // Notice slot.
            RowLayout {
                visible: root.header.noticeKind === "broken"
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "brokenNotice"
                    text: "▲ 要修復（録音が壊れているため再生・文字起こしはできません）"
                    font.pixelSize: 11
                    color: Live.orange
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                LinkButton {
                    text: "ファイルマネージャーで表示"; fontSize: 11
                    ToolTip.text: "録音フォルダをファイルマネージャーで表示します"; ToolTip.visible: hovered
                    onClicked: root.vm.revealInFolder()
                }
                LinkButton {
                    text: root.header.diagnosticsExporting ? "書き出し中…" : "診断情報を書き出す…"; fontSize: 11
                    enabled: !root.header.diagnosticsExporting
                    ToolTip.text: "ログと録音の状態を zip に書き出します（設定画面の同機能と同じ）"; ToolTip.visible: hovered
                    onClicked: root.vm.exportDiagnostics()
                }
                LinkButton {
                    text: "削除…"; fontSize: 11
                    enabled: root.header.deleteEnabled
                    ToolTip.text: "この録音を削除します"; ToolTip.visible: hovered
                    onClicked: root.vm.deleteRecording()
                }
            }
            ColumnMessage {
                objectName: "audioDeletedNotice"
                visible: root.header.noticeKind === "audioDeleted"
                text: "〰̸ 音声は削除済み（文字起こし・要約のみ。再生・トリム・書き出し・再文字起こしはできません）"
                color: Live.secondary
            }
            ColumnMessage {
                objectName: "farEndNotice"
                visible: root.header.farEndNotice !== "" && root.header.noticeKind !== "audioDeleted"
                text: "▲ " + root.header.farEndNotice
                color: Live.secondary
            }
            ColumnMessage {
                objectName: "retranscribeFailedNotice"
                visible: root.header.retranscribeFailed
                text: "▲ 文字起こしの再実行に失敗しました（以前の文字起こしと要約をそのまま残しています）"
                color: Live.orange
            }

            // Waveform block.
            DetailWaveform {
                visible: root.header.showsWaveform
                vm: root.vm
                Layout.fillWidth: true
            }
            ColumnMessage {
                objectName: "playerError"
                visible: root.player.error !== ""
                text: root.player.error
                color: Live.red
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }

            // Speakers.
            Text {
                visible: root.speakers.analysisSummary !== ""
                text: root.speakers.analysisSummary
                font.pixelSize: 11
                color: Live.secondary
            }
            Text {
                objectName: "speakerStatusMessage"
                visible: root.speakers.statusMessage !== ""
                text: root.speakers.statusMessage
                font.pixelSize: 11
                color: root.speakers.statusIsError ? Live.red : Live.secondary
            }
            DetailSpeakerRoster {
                visible: root.speakers.showsRoster
                vm: root.vm
                Layout.fillWidth: true
            }

            // Transcript.
            DetailTranscript {
                vm: root.vm
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }

        // ---- Inspector.
        Rectangle {
            visible: root.vm.showSummary
            Layout.fillHeight: true
            width: 1
            color: Qt.rgba(0, 0, 0, 0.12)
        }
        FocusScope {
            id: inspector
            objectName: "detailInspector"
            visible: root.vm.showSummary
            Layout.fillHeight: true
            Layout.minimumWidth: 320
            Layout.preferredWidth: 340
            Layout.maximumWidth: 420
            onActiveFocusChanged: root.vm.inspectorHasFocus = activeFocus
            ScrollView {
                anchors.fill: parent
                ScrollBar.vertical.policy: ScrollBar.AsNeeded
                contentWidth: availableWidth
                DetailInspector {
                    vm: root.vm
                    width: inspector.width
                }
            }
        }
    }

    // ---- Prompts and confirmations.
    // Opened and closed on the model's word, as the library's rename question is, so that its
    // field has the keyboard each time it opens.
    Dialog {
        id: renameDialog
        objectName: "renameTitleDialog"
        title: "名前を変更"
        readonly property bool shown: root.vm.isRenamingTitle
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        anchors.centerIn: parent
        width: 360
        modal: true
        focus: true
        onOpened: {
            titleField.forceActiveFocus()
            titleField.selectAll()
        }
        TextField {
            id: titleField
            objectName: "renameTitleField"
            focus: true
            width: parent.width
            placeholderText: "名前"
            text: root.vm.titleDraft
            onTextEdited: root.vm.titleDraft = text
            onAccepted: root.vm.acceptTitleRename()
        }
        footer: DialogButtonBox {
            Button { text: "変更"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: root.vm.acceptTitleRename()
        onRejected: root.vm.rejectTitleRename()
    }
    Dialog {
        id: speakerRenameDialog
        title: "話者名を変更"
        visible: root.vm.showsSpeakerRename
        anchors.centerIn: parent
        width: 360
        modal: true
        TextField {
            width: parent.width
            placeholderText: "名前"
            text: root.vm.renameText
            onTextEdited: root.vm.renameText = text
        }
        footer: DialogButtonBox {
            Button { text: "変更"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: root.vm.acceptSpeakerRename()
        onRejected: root.vm.rejectSpeakerRename()
    }
    Dialog {
        objectName: "detailConfirmation"
        title: root.vm.confirmationTitle
        visible: root.vm.hasConfirmation
        anchors.centerIn: parent
        width: 420
        modal: true
        Label { width: parent.width; wrapMode: Text.Wrap; text: root.vm.confirmationMessage }
        footer: DialogButtonBox {
            Button {
                text: root.vm.confirmationLabel
                palette.buttonText: Live.red
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.vm.acceptConfirmation()
            }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onRejected: root.vm.rejectConfirmation()
    }
}
