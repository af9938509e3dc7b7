import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// The "用語" window: the terms of the recording in progress, or of the next one. Binds to
// `terms` (TermsWindowViewModel).
Rectangle {
    id: window
    width: 420
    height: 520
    implicitWidth: 420
    implicitHeight: 520
    color: palette.window

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        ColumnLayout {
            id: column
            x: 20; y: 20
            width: window.width - 40
            spacing: 14

            ColumnLayout {
                spacing: 4
                Text { text: "用語"; font.pixelSize: 17; font.weight: Font.DemiBold; color: palette.windowText }
                Text {
                    Layout.fillWidth: true
                    text: "社名・人名・案件名などを入れておくと、要約の表記が揃います。"
                    font.pixelSize: 11
                    color: Palette.secondary
                    wrapMode: Text.WordWrap
                }
            }

            Rectangle {
                objectName: "stoppedNotice"
                visible: terms.showsStoppedNotice
                Layout.fillWidth: true
                implicitHeight: noticeRow.implicitHeight + 20
                radius: 8
                color: Palette.withAlpha(Palette.accent, 0.08)
                RowLayout {
                    id: noticeRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    Text { Layout.alignment: Qt.AlignTop; text: Palette.glyph("info.circle.fill"); color: Palette.accent; font.pixelSize: 13 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 6
                        Text {
                            Layout.fillWidth: true
                            text: "録音を停止しました。この録音の用語は詳細画面から編集できます。"
                            font.pixelSize: 11
                            wrapMode: Text.WordWrap
                            color: palette.windowText
                        }
                        LinkButton { text: "ライブラリを開く"; fontSize: 11; onClicked: terms.openLibrary() }
                    }
                    IconButton {
                        Layout.alignment: Qt.AlignTop
                        size: 28
                        symbol: Palette.glyph("xmark")
                        fontSize: 10
                        text: "閉じる"
                        ToolTip.text: "閉じる"
                        ToolTip.visible: hovered
                        onClicked: terms.closeStoppedNotice()
                    }
                }
            }

            Text {
                objectName: "targetLine"
                text: terms.targetLine
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: Palette.accent
            }

            TermChipEditor { vm: terms.editor; Layout.fillWidth: true }
        }
    }
}
