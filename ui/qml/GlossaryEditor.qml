import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// The glossary card's content: explanation, add row, search row (seven terms and more),
// the term rows with their edit form, and the removal confirmation. Binds to `vm`
// (GlossaryManagementViewModel).
ColumnLayout {
    id: editor
    property var vm
    spacing: 10

    Text {
        Layout.fillWidth: true
        text: "ここに登録した語は、すべての録音の要約で表記統一に使われます（自由文は送られません）。"
        font.pixelSize: 10
        color: Palette.secondary
        wrapMode: Text.WordWrap
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TextField {
            id: addField
            objectName: "addField"
            Layout.fillWidth: true
            placeholderText: "語を追加（社名・人名・案件名など）"
            text: editor.vm.newTerm
            onTextEdited: editor.vm.newTerm = text
            onAccepted: editor.vm.addTerm()
        }
        Button {
            text: Palette.glyph("plus") + " 追加"
            enabled: editor.vm.addEnabled
            onClicked: editor.vm.addTerm()
        }
    }

    Rectangle {
        objectName: "searchRow"
        visible: editor.vm.showsSearchRow
        Layout.fillWidth: true
        implicitHeight: searchRow.implicitHeight + 10
        radius: 6
        color: Palette.withAlpha(Palette.secondary, 0.08)
        RowLayout {
            id: searchRow
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 5
            anchors.bottomMargin: 5
            spacing: 6
            Text { text: Palette.glyph("magnifyingglass"); font.pixelSize: 16; color: Palette.tertiary }
            TextField {
                Layout.fillWidth: true
                placeholderText: "検索"
                font.pixelSize: 12
                background: null
                padding: 0
                text: editor.vm.searchText
                onTextEdited: editor.vm.searchText = text
            }
            IconButton {
                visible: editor.vm.showsClearSearch
                size: 20
                symbol: Palette.glyph("xmark.circle.fill")
                text: "検索をクリア"
                ToolTip.text: "検索をクリア"
                ToolTip.visible: hovered
                onClicked: editor.vm.clearSearch()
            }
        }
    }

    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }

    Text {
        objectName: "listMessage"
        visible: editor.vm.listMessage !== ""
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        Layout.fillWidth: true
        text: editor.vm.listMessage
        font.pixelSize: 11
        color: Palette.tertiary
        wrapMode: Text.WordWrap
    }

    ColumnLayout {
        objectName: "termRows"
        visible: editor.vm.listMessage === ""
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: editor.vm.rows
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle { visible: index > 0; Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.08) }

                RowLayout {
                    visible: !modelData.editing
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 10
                    Text { text: Palette.glyph("pin.fill"); font.pixelSize: 10; color: Palette.accent }
                    ColumnLayout {
                        spacing: 1
                        Text { text: modelData.term; font.pixelSize: 13; color: palette.windowText }
                        Text {
                            visible: modelData.note !== ""
                            text: modelData.note
                            font.pixelSize: 10
                            color: Palette.secondary
                        }
                    }
                    Item { Layout.fillWidth: true }
                    IconButton {
                        size: 28
                        symbol: Palette.glyph("pencil")
                        text: "編集"
                        ToolTip.text: "編集"
                        ToolTip.visible: hovered
                        onClicked: editor.vm.beginEdit(modelData.id)
                    }
                    IconButton {
                        size: 28
                        symbol: Palette.glyph("trash")
                        text: "削除"
                        ToolTip.text: "削除"
                        ToolTip.visible: hovered
                        onClicked: editor.vm.requestDelete(modelData.id)
                    }
                }

                ColumnLayout {
                    visible: modelData.editing
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 6
                    TextField {
                        Layout.fillWidth: true
                        placeholderText: "語"
                        text: editor.vm.editTerm
                        onTextEdited: editor.vm.editTerm = text
                        onAccepted: editor.vm.saveEdit()
                    }
                    TextField {
                        Layout.fillWidth: true
                        placeholderText: "メモ（任意・要約には送られません）"
                        font.pixelSize: 11
                        text: editor.vm.editNote
                        onTextEdited: editor.vm.editNote = text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Item { Layout.fillWidth: true }
                        Button { text: "キャンセル"; font.pixelSize: 11; onClicked: editor.vm.cancelEdit() }
                        ProminentButton {
                            text: "保存"
                            font.pixelSize: 11
                            enabled: editor.vm.saveEnabled
                            onClicked: editor.vm.saveEdit()
                        }
                    }
                }
            }
        }
    }

    Dialog {
        objectName: "deleteConfirmation"
        title: editor.vm.deleteTitle
        visible: editor.vm.showsDeleteConfirmation
        modal: true
        x: (editor.width - width) / 2
        width: 340
        Label { width: parent.width; wrapMode: Text.WordWrap; text: editor.vm.deleteMessage }
        footer: DialogButtonBox {
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                text: editor.vm.deleteButton
                palette.buttonText: Palette.failure
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            }
        }
        onRejected: editor.vm.cancelDelete()
        onDiscarded: { close(); editor.vm.deletePendingTerm() }
        onClosed: editor.vm.cancelDelete()
    }
}
