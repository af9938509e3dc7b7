import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "SettingsParts.js" as P

// The bulk cleanup sheet: what to delete, the age and the summary scope, the count of what
// qualifies, and the confirmation. Binds to `sheet` (RecordingCleanupSheet).
Rectangle {
    id: root
    property var sheet: null
    property bool confirming: false
    width: 440
    implicitHeight: column.implicitHeight + 40
    radius: 10
    color: "#FFFFFF"
    border.color: Qt.rgba(0, 0, 0, 0.15)

    ColumnLayout {
        id: column
        visible: root.sheet !== null
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 16

        Text { text: "録音をまとめて削除"; font.pixelSize: P.headline; font.weight: Font.DemiBold; color: "#1C1C1E" }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text { text: "削除する内容"; font.pixelSize: P.caption; color: P.secondary }
            SegmentedPicker {
                labels: ["音声のみ", "録音全体"]
                currentIndex: root.sheet ? root.sheet.mode : -1
                onActivated: function (i) { root.sheet.mode = i }
            }
            Text { text: root.sheet ? root.sheet.modeNote : ""; font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
        }
        ColumnLayout {
            spacing: 6
            Text { text: "期間"; font.pixelSize: P.caption; color: P.secondary }
            SegmentedPicker {
                readonly property var days: [30, 90, 180]
                labels: ["30 日より古い", "90 日より古い", "180 日より古い"]
                currentIndex: root.sheet ? days.indexOf(root.sheet.olderThanDays) : -1
                onActivated: function (i) { root.sheet.olderThanDays = days[i] }
            }
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text { text: "対象"; font.pixelSize: P.caption; color: P.secondary }
            SegmentedPicker {
                labels: ["すべて", "要約済みのみ", "要約なしのみ"]
                currentIndex: root.sheet ? root.sheet.statusScope : -1
                onActivated: function (i) { root.sheet.statusScope = i }
            }
            Text {
                text: "「要約なしのみ」は要約が付いていない録音（録音済・文字起こし済・失敗）を対象にします。"
                font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
        RowLayout {
            objectName: "countRow"
            spacing: 8
            Layout.fillWidth: true
            BusyIndicator { visible: root.sheet && root.sheet.isPreviewing; running: visible; implicitWidth: 16; implicitHeight: 16 }
            Text {
                objectName: "countText"
                text: root.sheet ? root.sheet.countText : ""
                font.pixelSize: P.body
                font.weight: root.sheet && root.sheet.isPreviewing ? Font.Normal : Font.Medium
                color: root.sheet && root.sheet.isPreviewing ? P.secondary : "#1C1C1E"
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            text: "録音中・文字起こし中・要約中・トリム中・話者分離中・書き出し中・結合中の録音と、修復が必要な録音は対象から外れます。（音声のみの場合は、既に音声を削除した録音も対象外です）"
            font.pixelSize: P.caption2; color: P.tertiary; wrapMode: Text.WordWrap; Layout.fillWidth: true
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
        RowLayout {
            Layout.fillWidth: true
            BusyIndicator { visible: root.sheet && root.sheet.isDeleting; running: visible; implicitWidth: 16; implicitHeight: 16 }
            Text { visible: root.sheet && root.sheet.isDeleting; text: "削除中…"; font.pixelSize: P.caption; color: P.secondary }
            Item { Layout.fillWidth: true }
            Button { text: "閉じる"; enabled: root.sheet && !root.sheet.isDeleting; onClicked: root.sheet.close() }
            Button {
                objectName: "deleteButton"
                text: "削除…"
                enabled: root.sheet && root.sheet.deleteEnabled
                palette.buttonText: P.red
                onClicked: root.confirming = true
            }
        }
    }

    // The confirmation, over the sheet.
    Rectangle {
        objectName: "confirmation"
        visible: root.confirming && root.sheet !== null
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(1, 1, 1, 0.97)
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 60
            spacing: 12
            Text { text: root.sheet ? root.sheet.confirmTitle : ""; font.pixelSize: P.headline; font.weight: Font.DemiBold; wrapMode: Text.WordWrap; Layout.fillWidth: true; color: "#1C1C1E" }
            Text { text: root.sheet ? root.sheet.confirmMessage : ""; font.pixelSize: P.caption; color: P.secondary; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Button { text: "キャンセル"; onClicked: root.confirming = false }
                Button {
                    text: root.sheet ? root.sheet.confirmActionTitle : ""
                    palette.buttonText: P.red
                    onClicked: { root.confirming = false; root.sheet.performDelete() }
                }
            }
        }
    }
}
