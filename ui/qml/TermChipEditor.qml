import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// A recording's context terms as chips, with the extraction from pasted notes while signed
// in. Binds to `vm` (TermChipEditorModel).
ColumnLayout {
    id: editor
    property var vm
    spacing: 10

    ColumnLayout {
        visible: editor.vm.showsExtraction
        Layout.fillWidth: true
        spacing: 6
        Text {
            text: Palette.glyph("sparkles") + " AIで単語を自動追加"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: palette.windowText
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(64, Math.min(140, notesArea.implicitHeight + 12))
                radius: 6
                color: Palette.withAlpha(Palette.secondary, 0.08)
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 6
                    TextArea {
                        id: notesArea
                        objectName: "notesBox"
                        font.pixelSize: 12
                        wrapMode: TextEdit.Wrap
                        background: null
                        padding: 0
                        text: editor.vm.notes
                        onTextChanged: if (text !== editor.vm.notes) editor.vm.notes = text
                    }
                }
                Text {
                    visible: editor.vm.showsNotesPlaceholder
                    x: 11; y: 14
                    text: "事前メール・前提メモを貼り付け…"
                    font.pixelSize: 12
                    color: Palette.tertiary
                }
            }
            Text {
                Layout.fillWidth: true
                text: "「AI で抽出」を押すと本文が抽出のため送信されます。要約に渡るのは下の単語だけです。"
                font.pixelSize: 10
                color: Palette.tertiary
                wrapMode: Text.WordWrap
            }
        }
        Button {
            objectName: "extractButton"
            Layout.fillWidth: true
            enabled: editor.vm.extractEnabled
            background: Rectangle {
                implicitHeight: 28
                radius: 6
                color: Palette.accent
                opacity: parent.enabled ? (parent.pressed ? 0.8 : 1) : 0.45
            }
            ToolTip.text: editor.vm.extractHelp
            ToolTip.visible: hovered
            contentItem: Item {
                implicitHeight: extractLabel.implicitHeight
                Row {
                    id: extractLabel
                    anchors.centerIn: parent
                    spacing: 6
                    BusyIndicator { visible: editor.vm.isExtracting; running: visible; width: 14; height: 14 }
                    Text {
                        text: (editor.vm.isExtracting ? "" : Palette.glyph("sparkles") + " ") + "AI で抽出"
                        color: "white"
                        font.pixelSize: 12
                    }
                }
            }
            onClicked: editor.vm.startExtraction()
        }
    }
    Text {
        visible: !editor.vm.showsExtraction
        Layout.fillWidth: true
        text: "サインインすると事前メール等から用語を自動抽出できます。"
        font.pixelSize: 10
        color: Palette.secondary
        wrapMode: Text.WordWrap
    }

    Text {
        objectName: "statusLine"
        visible: editor.vm.statusText !== ""
        Layout.fillWidth: true
        text: Palette.glyph(editor.vm.statusIsError ? "exclamationmark.triangle.fill" : "info.circle") + " " + editor.vm.statusText
        font.pixelSize: 10
        color: editor.vm.statusIsError ? Palette.recordingRed : Palette.secondary
        wrapMode: Text.WordWrap
    }

    Flow {
        objectName: "chipRow"
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: editor.vm.glossaryChips
            delegate: Rectangle {
                required property string modelData
                implicitWidth: glossaryRow.implicitWidth + 18
                implicitHeight: glossaryRow.implicitHeight + 8
                radius: height / 2
                color: Palette.withAlpha(Palette.secondary, 0.12)
                ToolTip.text: "単語帳（常時適用）の語です。設定の単語帳から編集します。"
                ToolTip.visible: glossaryHover.hovered
                HoverHandler { id: glossaryHover }
                Row {
                    id: glossaryRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text { text: Palette.glyph("pin.fill"); font.pixelSize: 10; color: Palette.secondary; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: modelData; font.pixelSize: 11; color: Palette.secondary }
                }
            }
        }

        Repeater {
            model: editor.vm.chips
            delegate: Item {
                id: chip
                required property var modelData
                required property int index
                implicitWidth: modelData.editing ? field.implicitWidth : termChip.implicitWidth
                implicitHeight: modelData.editing ? field.implicitHeight : termChip.implicitHeight

                Rectangle {
                    id: termChip
                    visible: !chip.modelData.editing
                    implicitWidth: termRow.implicitWidth + 16
                    implicitHeight: termRow.implicitHeight + 8
                    radius: height / 2
                    color: Palette.withAlpha(Palette.accent, 0.16)
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: function (mouse) {
                            if (mouse.button === Qt.RightButton) menu.popup()
                            else editor.vm.beginEdit(chip.index)
                        }
                    }
                    Row {
                        id: termRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: chip.modelData.text; font.pixelSize: 11; color: Palette.accent; anchors.verticalCenter: parent.verticalCenter }
                        IconButton {
                            size: 16
                            symbol: Palette.glyph("xmark")
                            fontSize: 9
                            text: "削除"
                            ToolTip.text: "削除"
                            ToolTip.visible: hovered
                            onClicked: editor.vm.remove(chip.index)
                        }
                    }
                    Menu {
                        id: menu
                        MenuItem {
                            visible: editor.vm.hasPromotion
                            height: visible ? implicitHeight : 0
                            text: Palette.glyph("pin") + " 単語帳に追加"
                            onTriggered: editor.vm.promote(chip.index)
                        }
                        MenuItem { text: "削除"; onTriggered: editor.vm.remove(chip.index) }
                    }
                }

                TextField {
                    id: field
                    visible: chip.modelData.editing
                    font.pixelSize: 11
                    leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                    implicitWidth: Math.max(40, Math.min(160, contentWidth + 16))
                    text: editor.vm.editingText
                    onTextEdited: editor.vm.editingText = text
                    onAccepted: editor.vm.commitEdit()
                    onActiveFocusChanged: if (!activeFocus && chip.modelData.editing) editor.vm.commitEdit()
                    onVisibleChanged: if (visible) forceActiveFocus()
                    Component.onCompleted: if (visible) forceActiveFocus()
                    background: Rectangle {
                        radius: height / 2
                        color: Palette.withAlpha(Palette.accent, 0.1)
                        border.width: 1
                        border.color: Palette.withAlpha(Palette.accent, 0.5)
                    }
                }
            }
        }

        ChipButton {
            objectName: "addChip"
            text: Palette.glyph("plus") + " 追加"
            focusPolicy: Qt.NoFocus
            onClicked: editor.vm.add()
        }
    }
}
