import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SettingsParts.js" as P
import "TextBreaks.js" as Breaks

// The settings screen: the title and the group picker above one scrolling page of cards in
// five sections. Binds to `settings` (SettingsViewModel); every rule is there.
Item {
    id: root
    required property var settings
    readonly property var cardComponents: ({
        "account": accountCard, "summary": summaryCard, "glossary": glossaryCard,
        "automation": automationCard, "autoStop": autoStopCard, "meetingDetection": meetingDetectionCard,
        "transcription": transcriptionCard, "diarization": diarizationCard, "echoCancellation": echoCard, "permissions": permissionsCard,
        "dockIcon": dockCard, "recordingHUD": hudCard, "shortcut": shortcutCard, "menuBarTeaser": teaserCard,
        "storage": storageCard, "recordingUsage": usageCard, "diagnostics": diagnosticsCard,
        "updates": updatesCard, "setup": setupCard
    })
    readonly property var keys: settings.keys

    Component.onCompleted: settings.shown()
    Component.onDestruction: settings.hidden()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the title and the group picker.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            color: Qt.rgba(0.97, 0.97, 0.97, 0.96)
            ColumnLayout {
                id: header
                x: 20
                y: 20
                width: Math.min(680, parent.width) - 40
                spacing: 12
                Text { text: "設定"; font.pixelSize: P.title2; font.weight: Font.DemiBold; color: "#1C1C1E" }
                SegmentedPicker {
                    objectName: "groupPicker"
                    Accessible.name: "グループ"
                    labels: root.settings.groups.map(function (g) { return g.title })
                    currentIndex: root.settings.selectedGroup
                    onActivated: function (index) { root.settings.jumpToGroup(index) }
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
        }

        Flickable {
            id: page
            objectName: "settingsPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 28
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            function reportTops() {
                for (var i = 0; i < sections.count; ++i) {
                    var s = sections.itemAt(i)
                    if (s) root.settings.sectionMoved(i, s.y + column.y - contentY)
                }
                root.settings.scrolledToBottomChanged(contentY + height >= contentHeight - 4)
            }
            onContentYChanged: reportTops()
            onHeightChanged: reportTops()
            onContentHeightChanged: reportTops()

            // Cards are built when the page first comes within a screen of them, and then kept:
            // the first opening builds what it shows rather than all of them, and starts no work
            // of the cards further down, such as the usage card's measuring, whose spinner had
            // the window drawn anew at every frame while it waited, out of sight.
            function nearView(top, height) {
                return top < contentY + 2 * page.height && top + height > contentY - page.height
            }
            // The sections up to this one are built whole, so that a jump lands on its section.
            property int builtThrough: -1

            // A jump follows its section while the sections above it, built for it, take their
            // heights, until the page is its own again.
            property Item jumpSection: null
            property real jumpFrom: 0
            property real jumpProgress: 0
            readonly property real jumpTop: jumpSection ? Math.max(0, Math.min(jumpSection.y + column.y, contentHeight - height)) : 0
            function followJump() {
                if (jumpSection) contentY = jumpFrom + (jumpTop - jumpFrom) * jumpProgress
            }
            onJumpProgressChanged: followJump()
            onJumpTopChanged: if (root.settings.isProgrammaticScroll) followJump()
            NumberAnimation { id: jump; target: page; property: "jumpProgress"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
            Connections {
                target: root.settings
                function onJumpRequested() {
                    var target = root.settings.jumpTarget
                    if (!sections.itemAt(target)) return
                    jump.stop()
                    page.builtThrough = Math.max(page.builtThrough, target)
                    page.jumpFrom = page.contentY
                    page.jumpSection = sections.itemAt(target)
                    jump.start()
                }
            }

            ColumnLayout {
                id: column
                x: 20
                y: 8
                width: Math.min(680, page.width) - 40
                spacing: 28
                Repeater {
                    id: sections
                    model: root.settings.groups
                    ColumnLayout {
                        id: section
                        required property var modelData
                        required property int index
                        objectName: "section-" + modelData.raw
                        Layout.fillWidth: true
                        spacing: 12
                        Text { text: section.modelData.title; font.pixelSize: P.title3; font.weight: Font.DemiBold; color: "#1C1C1E" }
                        Repeater {
                            model: section.modelData.cards
                            SettingsCardView {
                                id: card
                                required property var modelData
                                objectName: "card-" + modelData.name
                                title: modelData.title
                                readonly property bool due: section.index <= page.builtThrough
                                                            || page.nearView(column.y + section.y + y, height)
                                property bool built: false
                                onDueChanged: if (due) built = true
                                Component.onCompleted: if (due) built = true
                                Loader {
                                    Layout.fillWidth: true
                                    // Until it is built, about the height of a card.
                                    Layout.preferredHeight: active ? -1 : 120
                                    active: card.built
                                    sourceComponent: root.cardComponents[card.modelData.name]
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- Account and summary

    Component {
        id: accountCard
        ColumnLayout {
            readonly property var a: root.settings.account
            spacing: 8
            RowLayout {
                visible: a.layout === "signedIn"
                spacing: 10
                Text { text: "●"; color: P.blue; font.pixelSize: 16; Layout.preferredWidth: 20 }
                Text { text: a.rowText; font.pixelSize: P.body; color: "#1C1C1E" }
                SettingsBadge { badge: a.badge }
                Item { Layout.fillWidth: true }
                Button { text: "サインアウト"; onClicked: root.settings.signOut() }
            }
            RowLayout {
                visible: a.layout === "signingIn"
                spacing: 10
                BusyIndicator { running: visible; implicitWidth: 16; implicitHeight: 16 }
                Text { text: "サインイン中…"; font.pixelSize: P.body; color: "#1C1C1E" }
                Item { Layout.fillWidth: true }
                Button { objectName: "cancelSignIn"; text: "キャンセル"; onClicked: root.settings.cancelSignIn() }
            }
            RowLayout {
                visible: a.waitingForKeyring
                spacing: 10
                BusyIndicator { running: visible; implicitWidth: 16; implicitHeight: 16 }
                Text { text: a.keyringText; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
            ColumnLayout {
                visible: a.layout === "signedOut"
                spacing: 8
                Button { text: "◯ Google でサインイン"; onClicked: root.settings.signIn() }
                Text { text: a.signedOutNote; font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
        }
    }

    Component {
        id: summaryCard
        ColumnLayout {
            readonly property var s: root.settings.summary
            spacing: 8
            RowLayout {
                spacing: 10
                Text { text: "既定スタイル"; font.pixelSize: P.body; color: "#1C1C1E" }
                SegmentedPicker {
                    labels: s.styles.map(function (x) { return x.label })
                    currentIndex: s.selectedIndex
                    onActivated: function (i) { root.settings.setKey("summaryStyleRaw", s.styles[i].raw) }
                }
            }
            Text { text: "各録音の『再要約 ▾』からスタイルを選んで再要約できます。"; font.pixelSize: P.caption2; color: P.tertiary }
            ColumnLayout {
                visible: s.backfillVisible
                spacing: 2
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Text { text: s.backfillStatus; font.pixelSize: P.caption2; color: P.secondary }
                    Item { Layout.fillWidth: true }
                    LinkButton { visible: s.backfillResume; text: "今すぐ再実行"; fontSize: P.caption2; onClicked: root.settings.resumeBackfill() }
                }
                Text {
                    text: "要約済みの録音に、要約から読み取った相手を自動で付けています。詳細画面の「相手」チップから手で直せます。"
                    font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
                }
            }
            ColumnLayout {
                id: formats
                property bool expanded: false
                spacing: 3
                Layout.fillWidth: true
                Text {
                    text: (formats.expanded ? "▾ " : "▸ ") + "出力フォーマットを確認"
                    font.pixelSize: P.caption
                    color: P.blue
                    TapHandler { onTapped: formats.expanded = !formats.expanded }
                }
                Repeater {
                    model: formats.expanded ? s.preview : []
                    Text { required property string modelData; text: modelData; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            SettingsToggle {
                title: "文字起こし後に自動で要約"
                description: "録音停止後、文字起こしが確定したら自動で要約を生成します。既定 ON。"
                checked: root.keys.autoSummarize
                enabled: s.autoSummaryEnabled
                opacity: enabled ? 1 : 0.5
                onToggled: function (v) { root.settings.setKey("autoSummarize", v) }
            }
            Text { visible: s.signInRequired; text: "サインインが必要です。"; font.pixelSize: P.caption2; color: P.tertiary }
        }
    }

    Component {
        id: glossaryCard
        // The glossary editor, when the screen has one.
        Loader {
            active: root.settings.glossary !== null
            sourceComponent: GlossaryEditor { objectName: "glossaryEditor"; vm: root.settings.glossary }
        }
    }

    // ---- Recording

    Component {
        id: automationCard
        ColumnLayout {
            spacing: 10
            SettingsToggle {
                objectName: "launchAtLogin"
                title: "ログイン時に自動起動"
                checked: root.settings.launchAtLogin
                onToggled: function (v) { root.settings.launchAtLogin = v }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            SettingsToggle {
                title: "予定の約 1 分前に Meet を自動で開く"
                description: "Meet 付きの予定が始まる約 1 分前に、ブラウザで Meet を自動で開きます。既定 ON。"
                checked: root.keys.autoOpenMeet
                onToggled: function (v) { root.settings.setKey("autoOpenMeet", v) }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            SettingsToggle {
                title: "予定開始前に録音も自動で開始"
                description: "Meet を自動で開くのに合わせて録音も自動で開始します。既定 ON。"
                note: "サインインとカレンダー連携（次の予定の取得）が前提です。"
                checked: root.keys.autoStartOnMeet
                onToggled: function (v) { root.settings.setKey("autoStartOnMeet", v) }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            SettingsToggle {
                title: "Meet のミュートにマイクを合わせる"
                description: "Meet でマイクをミュートしている間、録音のマイクも止めます。会議室が入った予定では、Meet をミュートしてもマイクは止めません。既定 ON。"
                note: "Chrome 拡張 0.2.3 以上が必要です。"
                checked: root.keys.syncMicMuteWithMeet
                onToggled: function (v) { root.settings.setKey("syncMicMuteWithMeet", v) }
            }
        }
    }

    Component {
        id: autoStopCard
        ColumnLayout {
            spacing: 10
            SettingsToggle {
                title: "離席時に自動停止"
                description: "マイク/システム音声がほぼ無音のまま離席状態が続くと通知し、反応が無ければ自動で録音を停止します。"
                note: "自動停止には通知の許可が必要です。"
                checked: root.keys.autoStopWhenAway
                onToggled: function (v) { root.settings.setKey("autoStopWhenAway", v) }
            }
            RowLayout {
                visible: root.settings.automation.notificationWarning !== ""
                spacing: 8
                Layout.fillWidth: true
                Text {
                    text: "⚠ " + root.settings.automation.notificationWarning
                    font.pixelSize: P.caption2; color: P.orange; wrapMode: Text.WordWrap; Layout.fillWidth: true
                }
                LinkButton { text: "権限を確認"; fontSize: P.caption2; onClicked: root.settings.jumpToPermissions() }
            }
        }
    }

    Component {
        id: meetingDetectionCard
        ColumnLayout {
            spacing: 10
            SettingsToggle {
                title: "会議アプリのマイク使用を検知する"
                description: "Zoom / Teams（teams-for-linux）/ Slack / Discord がマイクを使い始めたら録音を提案し、マイクを離したら停止を提案します。"
                checked: root.keys.detectMeetingApps
                onToggled: function (v) { root.settings.setKey("detectMeetingApps", v) }
            }
            SettingsToggle {
                title: "ブラウザのマイク使用を検知する"
                description: "Chrome / Chromium / Edge / Firefox / Brave。ブラウザ全体のマイク使用しか分からないため、サイト単位では判別できません。"
                checked: root.keys.detectBrowsers
                onToggled: function (v) { root.settings.setKey("detectBrowsers", v) }
            }
            RowLayout {
                spacing: 8
                Text { text: "提案は通知で届きます。"; font.pixelSize: P.caption2; color: P.tertiary }
                LinkButton { text: "通知の権限を確認"; fontSize: P.caption2; onClicked: root.settings.jumpToPermissions() }
            }
        }
    }

    Component {
        id: transcriptionCard
        ColumnLayout {
            readonly property var t: root.settings.transcription
            spacing: 10
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: "文字起こしに使うモデル"; font.pixelSize: P.body; color: "#1C1C1E" }
                Text {
                    objectName: "transcriptionNote"
                    text: t.note
                    font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
                }
            }
            // One row per job, made once: a job's change updates its own row in place, so that an
            // install's steady progress never remakes the rows (a remade row is laid out anew,
            // over the next). The speaker labels' row is their own card's.
            Repeater {
                model: root.settings.speechJobs
                delegate: ColumnLayout {
                    required property int index
                    required property var model
                    readonly property var row: model
                    objectName: "speechModelRow"
                    visible: !row.speakerLabels
                    spacing: 4
                    Layout.fillWidth: true
                    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
                    // One height whether it shows the badge or the progress.
                    RowLayout {
                        objectName: "speechModelHeader"
                        spacing: 10
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28
                        Text { text: "◉"; color: P.blue; font.pixelSize: 15; Layout.preferredWidth: 20 }
                        Text { text: row.title; font.pixelSize: P.body; color: "#1C1C1E" }
                        Item { Layout.fillWidth: true }
                        RowLayout {
                            visible: row.installing
                            spacing: 6
                            ProgressBar { value: row.progress; from: 0; to: 1; Layout.preferredWidth: 90 }
                            Text { text: row.progressText; font.pixelSize: P.caption2; color: P.secondary; font.family: "monospace" }
                        }
                        SettingsBadge { visible: !row.installing; badge: row.badge }
                    }
                    Text {
                        objectName: "speechModelSet"
                        visible: row.setLine !== ""
                        text: Breaks.keepNamesWhole(row.setLine)
                        font.pixelSize: P.caption
                        color: P.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "speechModelServing"
                        visible: row.servingLine !== ""
                        text: Breaks.keepNamesWhole(row.servingLine)
                        font.pixelSize: P.caption2
                        color: P.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "speechModelStatus"
                        visible: row.statusLine !== ""
                        text: Breaks.keepNamesWhole(row.statusLine)
                        font.pixelSize: P.caption2
                        color: row.statusLineRed ? P.red : P.tertiary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: row.attributionLine !== ""
                        text: Breaks.keepNamesWhole(row.attributionLine)
                        font.pixelSize: P.caption2
                        color: P.tertiary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: row.passedOver
                        delegate: Text {
                            required property string modelData
                            text: Breaks.keepNamesWhole(modelData)
                            font.pixelSize: P.caption2
                            color: P.tertiary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Text { text: "使うモデル"; font.pixelSize: P.caption; color: P.secondary }
                        ComboBox {
                            objectName: "speechModelChoice"
                            model: row.options.map(function (o) { return o.name })
                            currentIndex: row.chosenIndex
                            Layout.preferredWidth: 260
                            onActivated: function (i) { root.settings.chooseSpeechModel(index, row.options[i].id) }
                        }
                        LinkButton {
                            text: "フォルダから入れる…"
                            fontSize: P.caption2
                            onClicked: root.settings.chooseSpeechModelFolder(index)
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "speechModelDownload"
                            visible: row.canDownload
                            text: "モデルをダウンロード"
                            onClicked: root.settings.installSpeechModel(index)
                        }
                    }
                    Text {
                        visible: row.folderLine !== ""
                        text: Breaks.keepNamesWhole(row.folderLine)
                        font.pixelSize: P.caption2
                        color: P.tertiary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "speechModelFolderProblem"
                        visible: row.folderProblem !== ""
                        text: Breaks.keepNamesWhole(row.folderProblem)
                        font.pixelSize: P.caption2
                        color: P.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text { text: "モデルハブのトークン"; font.pixelSize: P.caption; color: P.secondary }
                TextField {
                    id: hubToken
                    objectName: "hubToken"
                    echoMode: TextInput.Password
                    placeholderText: t.tokenKept ? "キーリングに保存済み" : "hf_…（利用条件への同意が必要なモデルのみ）"
                    Layout.fillWidth: true
                }
                Button {
                    text: "保存"
                    onClicked: { root.settings.keepHubToken(hubToken.text); hubToken.text = "" }
                }
            }
            Text {
                text: "トークンはキーリングに保存し、モデルハブにだけ送ります。環境変数 HF_TOKEN があればそちらを使います。"
                font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
        }
    }

    Component {
        id: diarizationCard
        ColumnLayout {
            readonly property var d: root.settings.diarization
            spacing: 10
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: "Meet 字幕が無い会議でも相手を話者ごとに分ける"; font.pixelSize: P.body; color: "#1C1C1E" }
                Text {
                    text: "モデルをダウンロードすると、Meet 字幕の実名ラベルが取れない会議（Zoom・対面など）で相手の声をオンデバイスで話者ごとに分け「話者1」「話者2」と振り分けます。音声はこのコンピューターの外に出ません。"
                    font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            // The speaker labels' row of the jobs: its status, its folder and what it refused.
            Repeater {
                model: root.settings.speechJobs
                delegate: ColumnLayout {
                    required property var model
                    readonly property var r: model
                    visible: r.speakerLabels
                    spacing: 10
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: "◎"; color: P.teal; font.pixelSize: 15; Layout.preferredWidth: 20 }
                        Text { text: "話者分離モデル"; font.pixelSize: P.body; color: "#1C1C1E" }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "diarizationDownload"
                            visible: r.control === "download" || r.control === "redownload"
                            text: r.buttonTitle
                            onClicked: root.settings.startDiarizationInstall()
                        }
                        RowLayout {
                            visible: r.control === "progress"
                            spacing: 6
                            ProgressBar { value: r.progress; from: 0; to: 1; Layout.preferredWidth: 90 }
                            Text { text: r.percentText; font.pixelSize: P.caption2; color: P.secondary; font.family: "monospace" }
                        }
                        SettingsBadge { visible: r.control === "badge"; badge: r.badge }
                    }
                    Text {
                        objectName: "diarizationSet"
                        visible: d.setLine !== ""
                        text: Breaks.keepNamesWhole(d.setLine)
                        font.pixelSize: P.caption
                        color: P.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "diarizationStatus"
                        visible: r.statusLine !== ""
                        text: r.statusLine
                        font.pixelSize: P.caption2
                        color: r.statusLineRed ? P.red : P.tertiary
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Text {
                        visible: d.attributionLine !== ""
                        text: Breaks.keepNamesWhole(d.attributionLine)
                        font.pixelSize: P.caption2
                        color: P.tertiary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        LinkButton {
                            objectName: "diarizationFolder"
                            text: "フォルダから入れる…"
                            fontSize: P.caption2
                            onClicked: root.settings.chooseDiarizationFolder()
                        }
                        Text {
                            visible: r.folderLine !== ""
                            text: Breaks.keepNamesWhole(r.folderLine)
                            font.pixelSize: P.caption2
                            color: P.tertiary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Text {
                        objectName: "diarizationFolderProblem"
                        visible: r.folderProblem !== ""
                        text: Breaks.keepNamesWhole(r.folderProblem)
                        font.pixelSize: P.caption2
                        color: P.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            Text {
                objectName: "diarizationManifest"
                text: Breaks.keepNamesWhole(d.manifestLine)
                font.pixelSize: P.caption2
                color: d.manifestLineRed ? P.red : P.tertiary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: echoCard
        ColumnLayout {
            readonly property var e: root.settings.echo
            spacing: 8
            RowLayout {
                spacing: 10
                Text { text: "動作"; font.pixelSize: P.body; color: "#1C1C1E" }
                SegmentedPicker {
                    labels: e.modes.map(function (m) { return m.label })
                    currentIndex: e.selectedIndex
                    onActivated: function (i) { root.settings.setKey("aecModeRaw", e.modes[i].raw) }
                }
            }
            Text {
                text: "自動 = スピーカー出力時のみ有効。ヘッドホン/イヤホン使用時は不要なため無効にします（出力デバイスの判別はベストエフォートで、一部の USB/Bluetooth スピーカーを誤判別することがあります）。"
                font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
            Text {
                text: "エコー抑制は文字起こしにのみ適用され、保存される録音音声は生音のままです。有効化にはシステム音声キャプチャが必要です。"
                font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
        }
    }

    // ---- Permissions

    Component {
        id: permissionsCard
        ColumnLayout {
            readonly property var p: root.settings.permissions
            spacing: 10
            RowLayout {
                objectName: "micTestRow"
                spacing: 10
                Layout.fillWidth: true
                Text { text: "◉"; color: P.blue; font.pixelSize: 14; Layout.preferredWidth: 20 }
                Text { text: "マイク"; font.pixelSize: P.body; color: "#1C1C1E" }
                SettingsBadge { badge: p.micBadge }
                Item { Layout.fillWidth: true }
                LevelBar { objectName: "micLevelBar"; visible: p.micTestActive; fill: p.micFill }
                Button {
                    visible: p.micTestButton
                    text: p.micTestTitle
                    enabled: p.micTestEnabled
                    onClicked: root.settings.toggleMicTest()
                }
                Button { visible: !p.micTestButton; text: "システム設定を開く"; onClicked: root.settings.openMicrophoneSettings() }
            }
            Text { text: "自分の声の録音に必要です。「テスト」でマイクの入力レベルを確認できます。"; font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Text { text: "♫"; color: P.teal; font.pixelSize: 14; Layout.preferredWidth: 20 }
                Text { text: "システム音声（画面収録）"; font.pixelSize: P.body; color: "#1C1C1E" }
                SettingsBadge { badge: p.screenBadge }
                SettingsBadge { badge: p.testBadge }
                Item { Layout.fillWidth: true }
                Button { text: p.systemAudioTitle; enabled: p.systemAudioEnabled; onClicked: root.settings.systemAudioAction() }
            }
            Text { visible: p.ineffective; text: p.ineffectiveHint; font.pixelSize: P.caption2; color: P.orange; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Text {
                text: "画面収録の許可は、システム音声（相手の声）の録音と、日報用の活動ログ（ウィンドウ名の記録）に使います。活動ログは常時有効です。「テスト」は音を鳴らし、システム音声を取得できるか（録音で相手の声を拾えるか）を確認します。"
                font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
            Text { objectName: "activityBlocked"; visible: p.activityBlockedText !== ""; text: p.activityBlockedText; font.pixelSize: P.caption2; color: P.orange; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Text { text: p.uploadText; font.pixelSize: P.caption2; color: p.uploadSecondary ? P.secondary : P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            RowLayout {
                visible: p.recording
                Layout.fillWidth: true
                Text { text: "システム音声"; font.pixelSize: P.caption; color: "#1C1C1E" }
                Item { Layout.fillWidth: true }
                Text { text: p.liveCaptureText; font.pixelSize: P.caption; color: p.liveCapturing ? P.green : P.secondary }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Text { text: "⚑"; font.pixelSize: 13; Layout.preferredWidth: 20 }
                Text { text: "通知"; font.pixelSize: P.body; color: "#1C1C1E" }
                SettingsBadge { badge: p.notificationBadge }
                Item { Layout.fillWidth: true }
                Button { visible: p.notificationTitle !== ""; text: p.notificationTitle; onClicked: root.settings.notificationAction() }
            }
            Text { text: "止め忘れ防止の停止確認と、会議の検知による録音の提案に使います。"; font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Text { visible: p.recording; text: "録音中はテストできません。"; font.pixelSize: P.caption; color: P.secondary }
        }
    }

    // ---- Display

    Component {
        id: dockCard
        SettingsToggle {
            title: "タスクバーにアプリアイコンを常に表示"
            description: "オフにするとトレイ常駐のみになり、ウィンドウを開いている間だけタスクバーに表示されます。"
            checked: root.keys.showDockIconAlways
            onToggled: function (v) { root.settings.setKey("showDockIconAlways", v) }
        }
    }
    Component {
        id: hudCard
        SettingsToggle {
            title: "録音中インジケータ（HUD）を表示"
            description: "録音中、フローティング表示で経過時間と停止ボタンを表示します。既定 ON。"
            checked: root.keys.showRecordingHUD
            onToggled: function (v) { root.settings.setKey("showRecordingHUD", v) }
        }
    }
    Component {
        id: shortcutCard
        ColumnLayout {
            spacing: 8
            SettingsToggle {
                title: root.settings.display.shortcutTitle
                description: root.settings.display.shortcutDescription
                checked: root.keys.enableGlobalHotkey
                onToggled: function (v) { root.settings.setKey("enableGlobalHotkey", v) }
            }
            Text {
                visible: root.settings.display.hotkeyFailure !== ""
                text: root.settings.display.hotkeyFailure
                font.pixelSize: P.caption; color: P.orange; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
        }
    }
    Component {
        id: teaserCard
        SettingsToggle {
            title: "トレイに次の予定を表示"
            description: "オフにするとトレイは常にアイコンのみになります。既定 ON。"
            checked: root.keys.showNextEventTeaser
            onToggled: function (v) { root.settings.setKey("showNextEventTeaser", v) }
        }
    }

    // ---- App

    Component {
        id: storageCard
        ColumnLayout {
            spacing: 10
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Text { text: "▤ 保存先"; font.pixelSize: P.body; color: "#1C1C1E" }
                TextEdit {
                    text: root.settings.appCards.recordingsPath
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: P.caption
                    font.family: "monospace"
                    color: P.secondary
                    Layout.fillWidth: true
                    clip: true
                }
                Button { text: "ファイルマネージャーで開く"; onClicked: root.settings.revealRecordingsFolder() }
            }
            Text { text: "録音の音声・文字起こし・要約はこのコンピューターにのみ保存されます。"; font.pixelSize: P.caption2; color: P.tertiary }
        }
    }

    Component {
        id: usageCard
        ColumnLayout {
            readonly property var c: root.settings.appCards
            spacing: 10
            Component.onCompleted: root.settings.usageCardShown()
            RowLayout {
                Layout.fillWidth: true
                Text { text: "▦ " + c.usageText; font.pixelSize: P.body; color: c.usageReady ? "#1C1C1E" : P.secondary }
                Item { Layout.fillWidth: true }
                BusyIndicator { visible: !c.usageReady; running: visible; implicitWidth: 16; implicitHeight: 16 }
                Button {
                    objectName: "cleanupButton"
                    visible: c.usageReady
                    text: "まとめて削除…"
                    enabled: c.cleanupEnabled
                    palette.buttonText: P.red
                    onClicked: root.settings.openCleanup()
                }
            }
            Text { text: "録音の音声・文字起こし・要約がこのコンピューターに保存されている容量です。"; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Text { visible: c.cleanupResultText !== ""; text: c.cleanupResultText; font.pixelSize: P.caption; color: P.blue }
            Text { visible: c.cleanupBlockedNote; text: "録音中はまとめて削除できません。"; font.pixelSize: P.caption2; color: P.tertiary }
        }
    }

    Component {
        id: diagnosticsCard
        ColumnLayout {
            readonly property var c: root.settings.appCards
            spacing: 12
            SettingsToggle {
                title: "クラッシュ診断を共有"
                description: "アプリがクラッシュ／応答停止したときの呼び出しスタック（関数名とアドレス）と、録音中に終了した事実を ostrel のサーバーへ送ります。"
                note: "録音の音声・文字起こし・予定名・参加者名などの内容は送りません。既定 ON。"
                checked: root.keys.shareCrashDiagnostics
                onToggled: function (v) { root.settings.setKey("shareCrashDiagnostics", v) }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
            Text { text: "診断情報の書き出し"; font.pixelSize: P.body; color: "#1C1C1E" }
            Text {
                text: "直近 24 時間のアプリログ、アプリ/OS バージョン、権限の状態、設定値、直近 10 件の録音のメタ情報を zip に書き出します。音声は含みません。会議メモなどの自由記述は文字数だけを残します。"
                font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
            CheckBox {
                text: "文字起こしを含める"
                checked: root.settings.includeTranscripts
                onToggled: root.settings.includeTranscripts = checked
            }
            Text { text: "不具合の再現に文字起こし本文が必要な場合のみオンにしてください。"; font.pixelSize: P.caption2; color: P.tertiary }
            RowLayout {
                Button { text: "診断情報を書き出す…"; enabled: !c.isExporting; onClicked: root.settings.exportDiagnostics() }
                BusyIndicator { visible: c.isExporting; running: visible; implicitWidth: 16; implicitHeight: 16 }
            }
            Text { visible: c.exportMessage !== ""; text: c.exportMessage; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
        }
    }

    Component {
        id: updatesCard
        ColumnLayout {
            readonly property var c: root.settings.appCards
            spacing: 10
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Text { text: "⬇ バージョン " + c.versionText; font.pixelSize: P.body; color: "#1C1C1E" }
                Item { Layout.fillWidth: true }
                Button { text: c.updateTitle; enabled: c.updateEnabled; onClicked: root.settings.checkForUpdates() }
            }
            Text { text: "アップデートはシステムのパッケージ管理で行われます。"; font.pixelSize: P.caption2; color: P.tertiary }
        }
    }

    Component {
        id: setupCard
        RowLayout {
            spacing: 10
            Text { text: "初回セットアップ（権限・サインイン・Meet 拡張）をもう一度実行できます。"; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            Button { text: "セットアップをやり直す"; onClicked: root.settings.openSetup() }
        }
    }

    // The cleanup sheet over the page while it is open.
    Rectangle {
        anchors.fill: parent
        visible: root.settings.cleanupSheet !== null
        color: Qt.rgba(0, 0, 0, 0.25)
        TapHandler {}
        RecordingCleanupSheet {
            anchors.centerIn: parent
            sheet: root.settings.cleanupSheet
        }
    }
}
