import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The inspector column of the detail screen: the summary section above the meeting notes
// and the recording's terms.
ColumnLayout {
    id: root
    property var vm
    readonly property var summary: vm.summary
    readonly property var notes: vm.notes
    spacing: 14

    Item { implicitHeight: 2 }
    Text { Layout.leftMargin: 16; text: "要約"; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }

    // ---- Summary section.
    ColumnLayout {
        objectName: "summarySection"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 10

        // Progress.
        RowLayout {
            visible: root.summary.state === "progress"
            spacing: 8
            WorkSpinner { implicitWidth: 14; implicitHeight: 14 }
            Text { text: "要約を生成中…"; font.pixelSize: 13; color: palette.windowText }
            Item { Layout.fillWidth: true }
            Button { text: "キャンセル"; onClicked: root.vm.cancelSummaryRun() }
        }
        TextEdit {
            visible: root.summary.state === "progress" && root.summary.liveText !== ""
            Layout.fillWidth: true
            text: root.summary.liveText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 12
            color: Live.secondary
        }

        // Unavailable.
        RowLayout {
            visible: root.summary.state === "transcribing"
            spacing: 8
            WorkSpinner { implicitWidth: 14; implicitHeight: 14 }
            Text { text: "文字起こし処理中…"; font.pixelSize: 13; color: palette.windowText }
        }
        Text {
            visible: root.summary.state === "transcribing"
            text: "文字起こしが終わると要約を生成できます。"
            font.pixelSize: 11
            color: Live.secondary
        }
        Text {
            visible: root.summary.state === "noTranscript"
            text: "文字起こしなし"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: palette.windowText
        }
        Text {
            visible: root.summary.state === "noTranscript"
            text: "要約には文字起こしが必要です。先に文字起こしを実行してください。"
            font.pixelSize: 11
            color: Live.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // Sign-in prompt.
        Text { visible: root.summary.state === "signIn"; text: "サインインして要約"; font.pixelSize: 13; font.weight: Font.DemiBold; color: palette.windowText }
        Text {
            visible: root.summary.state === "signIn"
            text: "要約はバックエンド経由で生成します。録音・文字起こしはサインイン不要です。"
            font.pixelSize: 11
            color: Live.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Button {
            visible: root.summary.state === "signIn"
            text: "◯ Google でサインイン"
            highlighted: true
            enabled: !root.summary.signingIn
            onClicked: root.vm.signInPrompt()
        }

        // Failure.
        Text {
            visible: root.summary.state === "failure"
            text: "▲ " + root.summary.failureText
            font.pixelSize: 12
            color: Live.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Button {
            visible: root.summary.state === "failure" && root.summary.showsRetry
            text: "↻ 再試行"
            enabled: root.summary.actionsEnabled
            onClicked: root.vm.generate("")
        }
        Button {
            visible: root.summary.state === "failure" && !root.summary.showsRetry
            text: root.summary.signInTitle
            enabled: !root.summary.signingIn
            onClicked: root.vm.signInButton()
        }

        // Ready.
        RowLayout {
            visible: root.summary.state === "ready"
            spacing: 6
            Button {
                objectName: "generateSummaryButton"
                text: "✦ " + root.summary.generateTitle
                highlighted: true
                enabled: root.summary.actionsEnabled
                onClicked: root.vm.generate("")
            }
            Button {
                text: "スタイルを選んで生成"
                enabled: root.summary.actionsEnabled
                ToolTip.text: "今回だけスタイルを選んで生成します"
                ToolTip.visible: hovered
                onClicked: styleMenu.popup()
                Menu {
                    id: styleMenu
                    Instantiator {
                        model: root.summary.styles
                        delegate: MenuItem {
                            required property string style
                            required property string label
                            text: label
                            onTriggered: root.vm.generate(style)
                        }
                        onObjectAdded: (index, object) => styleMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => styleMenu.removeItem(object)
                    }
                }
            }
        }
        Text {
            visible: root.summary.state === "ready"
            text: "⛨ 文字起こし全文がバックエンド経由で LLM に送られます。"
            font.pixelSize: 10
            color: Live.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // Summary body.
        RowLayout {
            visible: root.summary.state === "body" && root.summary.error !== ""
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: "▲ " + root.summary.error
                font.pixelSize: 10
                color: Live.red
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            LinkButton {
                visible: !root.summary.showsRetry
                text: root.summary.signInTitle
                fontSize: 10
                enabled: !root.summary.signingIn
                onClicked: root.vm.signInButton()
            }
        }
        StatusBadge {
            visible: root.summary.state === "body" && root.summary.styleBadge !== ""
            text: root.summary.styleBadge
            tone: "info"
        }
        MarkdownView {
            visible: root.summary.state === "body"
            Layout.fillWidth: true
            items: root.summary.items || []
        }
        RowLayout {
            visible: root.summary.state === "body"
            Layout.topMargin: 4
            spacing: 6
            Button {
                objectName: "copySummaryButton"
                text: (root.summary.copied ? "✓ " : "❐ ") + root.summary.copyTitle
                ToolTip.text: "Slack やドキュメントにそのまま貼れる形式でコピー"
                ToolTip.visible: hovered
                onClicked: root.vm.copySummaryText()
            }
            Button {
                objectName: "resummarizeButton"
                visible: root.summary.showsResummarize
                text: "↻ 再要約"
                highlighted: root.summary.inputsChanged
                enabled: root.summary.resummarizeEnabled
                ToolTip.text: root.summary.resummarizeHelp
                ToolTip.visible: hovered
                onClicked: resummarizeMenu.popup()
                Menu {
                    id: resummarizeMenu
                    MenuItem { text: root.summary.defaultResummarizeTitle; onTriggered: root.vm.resummarizeWith("") }
                    Menu {
                        id: resummarizeStyles
                        title: "スタイルを選んで再要約"
                        Instantiator {
                            model: root.summary.styles
                            delegate: MenuItem {
                                required property string style
                                required property string label
                                text: label
                                onTriggered: root.vm.resummarizeWith(style)
                            }
                            onObjectAdded: (index, object) => resummarizeStyles.insertItem(index, object)
                            onObjectRemoved: (index, object) => resummarizeStyles.removeItem(object)
                        }
                    }
                    MenuSeparator {}
                    MenuItem { text: root.summary.lastResummarizeTitle; onTriggered: root.vm.resummarizeWith("") }
                }
            }
        }
    }

    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }

    // ---- Meeting notes.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 10
        Text { text: "会議メモ"; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }
        Text {
            text: "このメモは要約に反映されます（決定事項・ToDo・固有名詞の補足に）。"
            font.pixelSize: 10
            color: Live.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.minimumHeight: 64
            Layout.preferredHeight: Math.min(Math.max(notesEdit.contentHeight + 12, 64), 140)
            radius: 6
            color: Qt.rgba(0.541, 0.541, 0.557, 0.08)
            TextArea {
                id: notesEdit
                objectName: "meetingNotesEditor"
                anchors.fill: parent
                padding: 6
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                text: root.vm.meetingNotes
                background: null
                onTextChanged: if (text !== root.vm.meetingNotes) root.vm.meetingNotes = text
            }
            Text {
                visible: notesEdit.text === ""
                x: 11
                y: 10
                text: "決定事項・ToDo・言い直しの訂正など"
                font.pixelSize: 12
                color: Live.tertiary
            }
        }
        Text {
            Layout.alignment: Qt.AlignRight
            objectName: "notesCounter"
            text: root.notes.counter
            font.pixelSize: 10
            color: root.notes.overLimit ? Live.orange : Live.secondary
        }
        Text {
            visible: root.notes.overLimit
            Layout.alignment: Qt.AlignRight
            text: "上限を超えた分は要約に反映されません。"
            font.pixelSize: 10
            color: Live.orange
        }
    }

    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }

    // ---- Terms.
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 16
        spacing: 10
        Text { text: "用語"; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }
        Text {
            text: "社名・人名・案件名などを入れると、要約の表記が揃います。本文は要約に送られません。"
            font.pixelSize: 10
            color: Live.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: root.notes.glossaryTerms
                delegate: Rectangle {
                    required property string modelData
                    radius: 9
                    implicitWidth: pinned.implicitWidth + 14
                    implicitHeight: 20
                    color: Qt.rgba(0.541, 0.541, 0.557, 0.15)
                    Text { id: pinned; anchors.centerIn: parent; text: "📌 " + modelData; font.pixelSize: 11; color: Live.secondary }
                    ToolTip.text: "単語帳（常時適用）の語です。設定の単語帳から編集します。"
                    ToolTip.visible: pinHover.hovered
                    HoverHandler { id: pinHover }
                }
            }
            Repeater {
                model: root.notes.terms
                delegate: Rectangle {
                    required property string modelData
                    required property int index
                    radius: 9
                    implicitWidth: termRow.implicitWidth + 12
                    implicitHeight: 22
                    color: Qt.rgba(0, 0.478, 1, 0.12)
                    Row {
                        id: termRow
                        anchors.centerIn: parent
                        spacing: 4
                        TextInput {
                            text: modelData
                            font.pixelSize: 11
                            color: palette.windowText
                            onEditingFinished: root.vm.editTerm(index, text)
                        }
                        Text {
                            text: "⇧"
                            font.pixelSize: 11
                            color: Live.blue
                            ToolTip.text: "単語帳に追加"
                            ToolTip.visible: promoteArea.containsMouse
                            MouseArea { id: promoteArea; anchors.fill: parent; hoverEnabled: true; onClicked: root.vm.promoteTerm(index) }
                        }
                        Text {
                            text: "✕"
                            font.pixelSize: 11
                            color: Live.secondary
                            ToolTip.text: "削除"
                            ToolTip.visible: removeArea.containsMouse
                            MouseArea { id: removeArea; anchors.fill: parent; hoverEnabled: true; onClicked: root.vm.removeTerm(index) }
                        }
                    }
                }
            }
            Button { text: "＋ 追加"; onClicked: root.vm.addTerm() }
        }
        ColumnLayout {
            visible: root.notes.signedIn
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                radius: 6
                color: Qt.rgba(0.541, 0.541, 0.557, 0.08)
                TextArea {
                    id: contextEdit
                    anchors.fill: parent
                    padding: 6
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 12
                    text: root.vm.contextNotes
                    background: null
                    onTextChanged: if (text !== root.vm.contextNotes) root.vm.contextNotes = text
                }
                Text {
                    visible: contextEdit.text === ""
                    x: 11
                    y: 10
                    text: "事前メール・前提メモを貼り付け…"
                    font.pixelSize: 12
                    color: Live.tertiary
                }
            }
            Button {
                text: root.notes.extracting ? "抽出中…" : "AI で抽出"
                enabled: root.notes.extractEnabled
                ToolTip.text: root.notes.extractHelp
                ToolTip.visible: hovered
                onClicked: root.vm.extract()
            }
            Text { visible: root.notes.extractNotice !== ""; text: root.notes.extractNotice; font.pixelSize: 10; color: Live.secondary }
            Text { visible: root.notes.extractMessage !== ""; text: root.notes.extractMessage; font.pixelSize: 10; color: Live.red }
        }
        Text {
            visible: !root.notes.signedIn
            text: "サインインすると事前メール等から用語を自動抽出できます。"
            font.pixelSize: 10
            color: Live.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            visible: root.notes.staleNote
            text: "予定・用語・会議メモが直近の要約から変わっています。「再要約」で反映されます。"
            font.pixelSize: 10
            color: Live.blue
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
