import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The main window: the recording list on the left, the detail area on the right. Binds to
// `mainWindow` (MainWindowModel). The screens of the detail area fill `detailArea`.
Rectangle {
    id: root
    width: 1040
    height: 560
    color: palette.window

    readonly property color blue: "#007AFF"
    readonly property color red: "#FF3B30"
    readonly property color orange: "#FF9500"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar: settings, import, record.
        ToolBar {
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                ToolButton {
                    text: "⚙ 設定"
                    ToolTip.text: "設定（Ctrl+,）"
                    ToolTip.visible: hovered
                    onClicked: mainWindow.toggleSettings()
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    text: "⇩ インポート"
                    ToolTip.text: "音声ファイルをインポート"
                    ToolTip.visible: hovered
                    onClicked: mainWindow.chooseImportFiles()
                }
                ToolButton {
                    id: recordButton
                    enabled: mainWindow.recordEnabled
                    contentItem: Row {
                        spacing: 6
                        WorkSpinner { visible: mainWindow.recordIcon === ""; anchors.verticalCenter: parent.verticalCenter; width: 14; height: 14 }
                        Text {
                            text: (mainWindow.recordIcon === "stop.fill" ? "■ " : (mainWindow.recordIcon === "" ? "" : "● ")) + mainWindow.recordTitle
                            color: mainWindow.recordRed ? root.red : root.blue
                            opacity: recordButton.enabled ? 1 : 0.4
                            font.pixelSize: 13
                        }
                    }
                    onClicked: mainWindow.record()
                }
            }
        }
        Shortcut { sequence: "Ctrl+,"; onActivated: mainWindow.openSettings() }
        Shortcut { sequence: "Ctrl+Q"; onActivated: mainWindow.quit() }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Sidebar: the library list.
            Rectangle {
                Layout.preferredWidth: 280
                Layout.minimumWidth: 240
                Layout.maximumWidth: 360
                Layout.fillHeight: true
                color: Qt.darker(palette.window, 1.04)
                objectName: "sidebar"
                Text {
                    visible: !libraryList
                    x: 16; y: 12
                    text: "ライブラリ"
                    font.pixelSize: 15
                    font.bold: true
                    color: palette.windowText
                }
                Loader {
                    anchors.fill: parent
                    active: libraryList !== null
                    sourceComponent: LibraryList { vm: libraryList }
                }
            }
            Rectangle { Layout.fillHeight: true; width: 1; color: Qt.rgba(0, 0, 0, 0.12) }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 420
                spacing: 0

                // Screen-recording banner.
                Rectangle {
                    visible: mainWindow.bannerVisible
                    Layout.fillWidth: true
                    implicitHeight: bannerColumn.implicitHeight + 20
                    color: Qt.rgba(1, 0.58, 0, 0.12)
                    ColumnLayout {
                        id: bannerColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        RowLayout {
                            Text { text: "▭ " + mainWindow.bannerText; font.pixelSize: 13; color: palette.windowText }
                            Item { Layout.fillWidth: true }
                            Button { text: mainWindow.bannerActionTitle; onClicked: mainWindow.fixScreenRecording() }
                        }
                        Text {
                            text: mainWindow.bannerExplanation
                            font.pixelSize: 10
                            color: "#8A8A8E"
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
                }

                // The recorder's notices: the outcome of a stop, continuation, a rebuilt
                // index, the last error and the sign-in.
                NoticeStack {
                    objectName: "mainNotices"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    placement: "banner"
                    notices: mainWindow.notices
                    symbolOf: Live.glyph
                    colorOf: Live.color
                    onActionClicked: (kind, index) => mainWindow.performNoticeAction(kind, index)
                }

                // The detail area.
                Item {
                    id: detailArea
                    objectName: "detailArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Column {
                        visible: mainWindow.detailArea === "placeholder"
                        anchors.centerIn: parent
                        spacing: 8
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "〰"; font.pixelSize: 40; color: "#8A8A8E" }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "録音を選択"; font.pixelSize: 18; font.bold: true; color: palette.windowText }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "左の一覧から録音を選ぶと詳細が表示されます。"; font.pixelSize: 13; color: "#8A8A8E" }
                    }
                    // The live recording screen, when the window has its models.
                    Loader {
                        id: liveScreen
                        anchors.fill: parent
                        active: mainWindow.detailArea === "live" && live !== null
                        source: "LiveRecordingView.qml"
                    }
                    // The work-log screen, when the window has its model.
                    Loader {
                        id: worklogScreen
                        objectName: "worklogScreen"
                        anchors.fill: parent
                        active: mainWindow.detailArea === "worklog" && worklog !== null
                        sourceComponent: WorklogModeView { vm: worklog; focus: true }
                    }
                    // The detail screen of the selected recording, when the window has it.
                    Loader {
                        id: detailScreen
                        objectName: "detailScreen"
                        anchors.fill: parent
                        active: mainWindow.detailArea === "detail" && detail !== null
                        source: "DetailView.qml"
                    }
                    // The settings screen, when the window has its model.
                    Loader {
                        id: settingsLoader
                        objectName: "settingsScreen"
                        anchors.fill: parent
                        active: mainWindow.detailArea === "settings" && settingsScreen !== null
                        sourceComponent: SettingsScreen { settings: settingsScreen }
                    }
                    Column {
                        visible: mainWindow.detailArea !== "placeholder" && !liveScreen.active && !worklogScreen.active && !detailScreen.active && !settingsLoader.active
                        anchors.centerIn: parent
                        spacing: 8
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            font.pixelSize: 18
                            font.bold: true
                            color: palette.windowText
                            text: mainWindow.detailArea === "settings" ? "設定"
                                : mainWindow.detailArea === "worklog" ? "日報"
                                : mainWindow.detailArea === "live" ? "録音中"
                                : "録音の詳細"
                        }
                        Text {
                            objectName: "detailRecordingID"
                            visible: mainWindow.detailArea === "detail"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: mainWindow.detailRecordingID
                            font.pixelSize: 13
                            font.family: "monospace"
                            color: "#8A8A8E"
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: optIn
        title: "連携機能をオンにしますか？"
        visible: mainWindow.askOptIn
        anchors.centerIn: parent
        width: 460
        modal: true
        Label {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "会議の自動化（離席時の自動停止／予定前の Meet 自動起動・録音自動開始）をまとめてオンにします。あとで設定から変更できます。なお、議事録の Drive 保存と活動ログの記録は、サインインすると自動的に有効になります（活動ログには画面収録の許可が必要です）。"
        }
        footer: DialogButtonBox {
            Button { text: "すべてオンにする"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "あとで"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: mainWindow.acceptOptIn()
        onRejected: mainWindow.declineOptIn()
    }
}
