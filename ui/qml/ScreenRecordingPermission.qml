import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SettingsParts.js" as P

// The guidance window for the screen-recording permission. Binds to `permission`
// (ScreenRecordingPermissionModel).
Rectangle {
    id: root
    width: 620
    implicitHeight: column.implicitHeight + 48
    color: palette.window
    Component.onCompleted: permission.shown()
    Component.onDestruction: permission.hidden()

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 18
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Text { text: "⬚"; font.pixelSize: P.title2; color: P.blue }
            Text { text: "画面収録の許可"; font.pixelSize: P.title2; font.weight: Font.DemiBold; color: "#1C1C1E" }
            Item { Layout.fillWidth: true }
            SettingsBadge { badge: permission.badge }
        }
        Text {
            text: "相手の声の録音と、日報用の活動ログ（ウィンドウ名の記録）に必要です。未許可のままでは、どちらも記録されません。"
            font.pixelSize: P.body; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true
        }
        Text {
            visible: permission.ineffective
            text: "システム設定では許可済みでも、ostrel レコーダー側にはまだ反映されていません。下の「再確認」を試すか、アプリを再起動してください。"
            font.pixelSize: P.caption; color: P.orange; wrapMode: Text.WordWrap; Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 9
            Layout.fillWidth: true
            Text { text: "設定手順"; font.pixelSize: P.headline; font.weight: Font.DemiBold; color: "#1C1C1E" }
            Text { text: "1. 「画面収録」のシステム設定を開く"; font.pixelSize: P.body; color: "#1C1C1E" }
            Text { text: permission.enableStep; font.pixelSize: P.body; color: "#1C1C1E" }
            Text { text: "3. 一覧に無ければ「＋」から次のアプリを追加する"; font.pixelSize: P.body; color: "#1C1C1E" }
            TextEdit { text: permission.bundlePath; readOnly: true; selectByMouse: true; font.pixelSize: P.caption; font.family: "monospace"; color: P.secondary }
            Text { text: "4. 求められた場合は、アプリを再起動する"; font.pixelSize: P.body; color: "#1C1C1E" }
        }
        RowLayout {
            Layout.fillWidth: true
            Button { text: "ファイルマネージャーで表示"; onClicked: permission.revealInFileManager() }
            Button { text: "システム設定を開く"; onClicked: permission.openSettings() }
            Button { text: "再確認"; onClicked: permission.recheck() }
            Item { Layout.fillWidth: true }
            Button { text: "閉じる"; onClicked: permission.closeRequested() }
        }
        Rectangle { visible: permission.micOnlyRowVisible; Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
        RowLayout {
            visible: permission.micOnlyRowVisible
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 3
                Text { text: "会議直前ですか？"; font.pixelSize: P.headline; font.weight: Font.DemiBold; color: "#1C1C1E" }
                Text { text: "保留した録音を、今回だけマイクのみで開始できます。"; font.pixelSize: P.caption; color: P.secondary }
            }
            Item { Layout.fillWidth: true }
            ProminentButton {
                objectName: "micOnlyButton"
                text: "今回だけ許可なしで録音（マイクのみ）"
                enabled: permission.micOnlyEnabled
                onClicked: permission.startMicOnly()
            }
        }
    }
}
