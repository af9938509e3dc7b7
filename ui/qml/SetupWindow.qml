import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SettingsParts.js" as P

// The first-run setup: the current step above the navigation bar with the back button, the
// step dots and the primary button. Binds to `setup` (SetupWindowModel) and, for the
// permission and sign-in steps, to `steps` (SetupStepsModel) when the window has one.
Rectangle {
    id: root
    width: 640
    height: 520
    color: palette.window

    readonly property color blue: P.blue
    readonly property var stepsModel: typeof steps !== "undefined" ? steps : null

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Loader {
                objectName: "stepView"
                x: 24
                y: 24
                width: parent.width - 48
                sourceComponent: [welcomeStep, permissionsStep, signInStep, meetStep, finishStep][setup.step]
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            Button {
                visible: setup.backVisible
                text: "戻る"
                onClicked: setup.goBack()
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 6
                Repeater {
                    model: setup.stepCount
                    Rectangle {
                        width: 6
                        height: 6
                        radius: 3
                        color: index === setup.step ? root.blue : Qt.rgba(0, 0, 0, 0.1)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            ProminentButton {
                objectName: "primaryButton"
                text: setup.primaryTitle
                onClicked: setup.advance()
            }
        }
    }
    Shortcut { sequences: ["Return", "Enter"]; onActivated: setup.advance() }

    component StepTitle: Text {
        objectName: "stepTitle"
        font.pixelSize: P.title2
        font.weight: Font.DemiBold
        color: "#1C1C1E"
    }
    component StepDescription: Text {
        font.pixelSize: P.body
        color: P.secondary
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    component StepNote: Text {
        font.pixelSize: P.caption2
        color: P.tertiary
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    Component {
        id: welcomeStep
        ColumnLayout {
            spacing: 20
            StepTitle { text: setup.title }
            StepDescription { text: "会議を録音し、このコンピューターの上で文字起こしして、要約まで自動で作るトレイ常駐アプリです。" }
            ColumnLayout {
                spacing: 12
                Repeater {
                    model: [["〰", "録音 — マイクと相手の声（システム音声）を録音"],
                            ["❝", "文字起こし — このコンピューターの上で処理。外部に音声は送られません"],
                            ["▤", "要約 — 会議の議事録を自動生成（サインイン時）"]]
                    RowLayout {
                        required property var modelData
                        spacing: 10
                        Text { text: modelData[0]; color: P.blue; font.pixelSize: 15; Layout.preferredWidth: 20 }
                        Text { text: modelData[1]; font.pixelSize: P.body; color: "#1C1C1E" }
                    }
                }
            }
        }
    }

    Component {
        id: permissionsStep
        ColumnLayout {
            readonly property var p: root.stepsModel ? root.stepsModel.permissionsStep : null
            spacing: 20
            StepTitle { text: "権限の設定" }
            StepDescription { text: "録音に必要な権限をまとめて設定します。" }
            ColumnLayout {
                visible: p !== null
                spacing: 14
                Layout.fillWidth: true
                // Microphone.
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: "◉"; color: P.blue; font.pixelSize: 14; Layout.preferredWidth: 20 }
                        Text { text: "マイク"; font.pixelSize: P.body; color: "#1C1C1E" }
                        SettingsBadge { badge: p ? p.micBadge : ({}) }
                        Item { Layout.fillWidth: true }
                        LevelBar { visible: p && p.micTestActive; fill: p ? p.micFill : 0 }
                        Button { text: p ? p.micButtonTitle : ""; onClicked: root.stepsModel.toggleMicTest() }
                    }
                    NoteRow { note: p ? p.micNote : null; onAct: function (a) { root.stepsModel.noteAction(a) } }
                }
                // System audio.
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: "♫"; color: P.teal; font.pixelSize: 14; Layout.preferredWidth: 20 }
                        Text { text: "システム音声"; font.pixelSize: P.body; color: "#1C1C1E" }
                        SettingsBadge { badge: p ? p.systemAudioBadge : ({}) }
                        Item { Layout.fillWidth: true }
                        Button { text: "テスト再生"; enabled: p && p.systemAudioTestEnabled; onClicked: root.stepsModel.startSystemAudioTest() }
                    }
                    NoteRow { note: p ? p.systemAudioNote : null; onAct: function (a) { root.stepsModel.noteAction(a) } }
                }
                // Screen recording.
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Text { text: "⬚"; font.pixelSize: 14; Layout.preferredWidth: 20 }
                        Text { text: "画面収録"; font.pixelSize: P.body; color: "#1C1C1E" }
                        SettingsBadge { badge: p ? p.screenBadge : ({}) }
                        Item { Layout.fillWidth: true }
                        Button { visible: p && p.screenButton; text: "許可の手順を見る"; onClicked: root.stepsModel.noteAction("fixScreenRecording") }
                    }
                    Repeater {
                        model: p ? p.screenNotes : []
                        StepNote { required property string modelData; text: modelData }
                    }
                }
            }
        }
    }

    component NoteRow: ColumnLayout {
        id: noteRow
        property var note: null
        signal act(string action)
        spacing: 4
        Layout.fillWidth: true
        StepNote { text: noteRow.note ? noteRow.note.text : "" }
        Button {
            visible: noteRow.note !== null && noteRow.note.action !== ""
            text: noteRow.note ? noteRow.note.actionTitle : ""
            onClicked: noteRow.act(noteRow.note.action)
        }
    }

    Component {
        id: signInStep
        ColumnLayout {
            readonly property var s: root.stepsModel ? root.stepsModel.signInStep : null
            spacing: 20
            StepTitle { text: "Google でサインイン（任意）" }
            StepDescription { text: "要約の生成・Drive への議事録保存・カレンダー連携に使います。録音・文字起こしはサインイン不要です（自社ドメインのアカウントのみ利用できます）。" }
            ProminentButton {
                visible: s !== null && s.layout === "signedOut"
                text: "◯ Google でサインイン"
                onClicked: root.stepsModel.signIn()
            }
            RowLayout {
                visible: s !== null && s.layout === "signingIn"
                spacing: 10
                BusyIndicator { running: visible; implicitWidth: 16; implicitHeight: 16 }
                Text { text: "サインイン中…"; font.pixelSize: P.body; color: "#1C1C1E" }
                Button { objectName: "cancelSignIn"; text: "キャンセル"; onClicked: root.stepsModel.cancelSignIn() }
            }
            RowLayout {
                visible: s !== null && s.waitingForKeyring
                spacing: 10
                BusyIndicator { running: visible; implicitWidth: 16; implicitHeight: 16 }
                Text { text: s ? s.keyringText : ""; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
            RowLayout {
                visible: s !== null && s.layout === "signedIn"
                spacing: 10
                SettingsBadge { badge: s ? s.badge : ({}) }
                Text { visible: s && s.email !== ""; text: s ? s.email : ""; font.pixelSize: P.body; color: P.secondary }
            }
            Rectangle {
                objectName: "automationOffer"
                visible: s !== null && s.offerVisible
                Layout.fillWidth: true
                implicitHeight: offer.implicitHeight + 28
                radius: 10
                color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                ColumnLayout {
                    id: offer
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 10
                    Text { text: "連携機能をまとめてオンにしますか？"; font.pixelSize: P.headline; font.weight: Font.DemiBold; color: "#1C1C1E" }
                    Text {
                        text: "会議の自動化（離席時の自動停止／予定前の Meet 自動起動・録音自動開始）をまとめてオンにします。あとで設定から変更できます。なお、議事録の Drive 保存と活動ログの記録は、サインインすると自動的に有効になります（活動ログには画面収録の許可が必要です）。"
                        font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
                    }
                    RowLayout {
                        ProminentButton { text: "すべてオンにする";  onClicked: root.stepsModel.enableMeetingAutomation() }
                        Button { text: "あとで"; onClicked: root.stepsModel.postponeMeetingAutomation() }
                    }
                }
            }
        }
    }

    Component {
        id: meetStep
        ColumnLayout {
            spacing: 20
            StepTitle { text: "Meet 拡張（発言者名の記録）" }
            StepDescription { text: "Google Meet の字幕から発言者名を読み取り、議事録に話者名を付けます。読み取った内容はこのコンピューター上のアプリにだけ送られ、外部には送信されません。Chrome をお使いの場合はインストールしてください。" }
            ProminentButton {
                text: "Chrome ウェブストアを開く"
                onClicked: if (root.stepsModel) root.stepsModel.openExtensionStore()
            }
            StepNote { text: "Chrome を使っていない場合はこのステップをスキップしてください。" }
        }
    }

    Component {
        id: finishStep
        ColumnLayout {
            spacing: 20
            StepTitle { text: "セットアップ完了" }
            ColumnLayout {
                spacing: 4
                SettingsToggle {
                    objectName: "finishLaunchAtLogin"
                    Layout.preferredWidth: 260
                    title: "ログイン時に自動起動"
                    checked: setup.launchAtLogin
                    onToggled: function (v) { setup.launchAtLogin = v }
                }
            }
            RowLayout {
                spacing: 10
                Item {
                    implicitWidth: 34
                    implicitHeight: 28
                    Text { text: "〰"; font.pixelSize: 22; color: "#1C1C1E" }
                    Text { x: 22; y: -4; text: "↗"; font.pixelSize: P.caption2; color: "#1C1C1E" }
                }
                Text {
                    text: "トレイのこのアイコンに常駐します。クリックするとメニューが開き、録音を開始できます。"
                    font.pixelSize: P.body; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
                }
            }
        }
    }
}
