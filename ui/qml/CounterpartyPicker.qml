import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "ButtonColors.js" as Colors

// The popover of the counterparty chip; its state and every action belong to the chip.
Popup {
    id: popup
    required property var chip
    objectName: "counterpartyPicker"
    readonly property bool merge: chip.pickerMode === "merge"
    readonly property bool shown: chip.pickerMode !== ""
    onShownChanged: shown ? open() : close()
    onClosed: if (shown) chip.pickerClosed()
    padding: 12
    width: Math.max(260, Math.min(360, content.implicitWidth + 24))
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    contentItem: ColumnLayout {
        id: content
        spacing: 4
        Text { text: popup.merge ? "統合先の相手" : "相手を変更"; font.pixelSize: 11; color: Colors.color("secondary") }
        TextField {
            objectName: "pickerField"
            Layout.fillWidth: true
            font.pixelSize: 12
            placeholderText: popup.merge ? "名前で絞り込み" : "名前で絞り込み、または新しい相手を入力"
            text: popup.chip.pickerText
            onTextEdited: popup.chip.pickerText = text
            onAccepted: popup.chip.submitPickerText()
        }
        ScrollView {
            visible: popup.chip.pickerRows.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(240, rows.implicitHeight)
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            Column {
                id: rows
                width: parent.width
                Repeater {
                    model: popup.chip.pickerRows
                    RowLayout {
                        required property var modelData
                        width: rows.width
                        spacing: 6
                        AbstractButton {
                            Layout.fillWidth: true
                            topPadding: 2
                            bottomPadding: 2
                            contentItem: RowLayout {
                                spacing: 6
                                Text { text: "✓"; opacity: modelData.checked ? 1 : 0; font.pixelSize: 12; color: Colors.color("blue") }
                                Text { text: modelData.name; font.pixelSize: 13; elide: Text.ElideRight; Layout.fillWidth: true; color: palette.windowText }
                                Text { text: modelData.count; font.pixelSize: 12; font.family: "monospace"; color: Colors.color("secondary") }
                            }
                            onClicked: popup.chip.pickRow(modelData.name)
                        }
                        IconButton {
                            visible: modelData.deletable
                            size: 20
                            symbol: "⊗"
                            text: modelData.deleteLabel
                            ToolTip.text: "名簿から削除します（録音が無い相手。別名も一緒に消えます）"
                            ToolTip.visible: hovered
                            onClicked: popup.chip.deleteRow(modelData.name)
                        }
                    }
                }
            }
        }
        Text {
            visible: popup.chip.pickerRows.length === 0
            text: popup.chip.pickerEmptyText
            font.pixelSize: 11
            color: Colors.color("secondary")
            topPadding: 4
            bottomPadding: 4
        }
        Rectangle { visible: !popup.merge; Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
        AbstractButton {
            visible: !popup.merge && popup.chip.newNameButton !== ""
            contentItem: Text { text: popup.chip.newNameButton; font.pixelSize: 13; color: Colors.color("blue") }
            onClicked: popup.chip.pickNewName()
        }
        AbstractButton {
            visible: !popup.merge
            Layout.fillWidth: true
            contentItem: Row {
                spacing: 6
                Text { text: "✓"; opacity: popup.chip.isExplicitlyNone ? 1 : 0; font.pixelSize: 12; color: Colors.color("blue") }
                Text { text: "相手なし"; font.pixelSize: 13; color: palette.windowText }
            }
            onClicked: popup.chip.pickNone()
        }
    }
}
