import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "ButtonColors.js" as Colors

// The counterparty of one recording with its menu, picker and dialogs. Binds to `chip`
// (CounterpartyChipModel).
Item {
    id: root
    required property var chip
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        spacing: 6
        Text { text: "◎"; font.pixelSize: 11; color: Colors.color("secondary"); Accessible.ignored: true }
        AbstractButton {
            id: menuButton
            objectName: "chipMenu"
            enabled: root.chip.menuEnabled
            Accessible.name: root.chip.accessibilityLabel
            ToolTip.text: root.chip.helpText
            ToolTip.visible: hover.hovered
            HoverHandler { id: hover }
            contentItem: Row {
                spacing: 3
                Text { text: "相手: " + root.chip.displayName; font.pixelSize: 11; color: Colors.color("secondary") }
                Text { visible: root.chip.isAutomatic; text: "✨"; font.pixelSize: 9; color: Colors.color("secondary") }
                Text { text: "⌄"; font.pixelSize: 10; color: Colors.color("secondary") }
            }
            onClicked: menu.popup(menuButton, 0, menuButton.height)
        }
    }

    Menu {
        id: menu
        MenuItem { text: "変更…"; onTriggered: root.chip.openSetPicker() }
        MenuItem { text: "名前を変更…"; enabled: root.chip.renameEnabled; onTriggered: root.chip.startRename() }
        MenuItem { text: "別の相手に統合…"; enabled: root.chip.mergeEnabled; onTriggered: root.chip.openMergePicker() }
        MenuSeparator {}
        MenuItem { text: root.chip.recordingsItem; onTriggered: root.chip.showRecordings() }
    }

    CounterpartyPicker {
        id: picker
        chip: root.chip
        y: menuButton.height + 4
    }

    Dialog {
        objectName: "chipRename"
        title: "相手の名前を変更"
        readonly property bool shown: root.chip.showsRename
        onShownChanged: shown ? open() : close()
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 340
        ColumnLayout {
            width: parent.width
            Label { text: "この相手の全録音の表記が新しい名前に揃います。"; wrapMode: Text.WordWrap; Layout.fillWidth: true; font.pixelSize: 12 }
            TextField {
                Layout.fillWidth: true
                placeholderText: "相手の名前"
                text: root.chip.renameDraft
                onTextEdited: root.chip.renameDraft = text
                onAccepted: root.chip.acceptRename()
            }
        }
        footer: DialogButtonBox {
            Button {
                text: "変更"
                enabled: root.chip.renameDraft.trim() !== ""
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: root.chip.acceptRename()
        onRejected: root.chip.rejectRename()
    }
    Dialog {
        objectName: "chipMergeConfirm"
        title: root.chip.mergeTitle
        readonly property bool shown: root.chip.showsMergeConfirm
        onShownChanged: shown ? open() : close()
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 400
        Label { width: parent.width; wrapMode: Text.WordWrap; text: root.chip.mergeMessage; font.pixelSize: 12 }
        footer: DialogButtonBox {
            Button { text: "まとめる"; palette.buttonText: Colors.tone("danger"); DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: root.chip.acceptMerge() }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onRejected: root.chip.rejectMerge()
    }
    Dialog {
        title: root.chip.failureTitle
        readonly property bool shown: root.chip.showsFailure
        onShownChanged: shown ? open() : close()
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        Label { width: parent.width; wrapMode: Text.WordWrap; text: root.chip.failureMessage }
        footer: DialogButtonBox { Button { text: "OK"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole } }
        onRejected: root.chip.closeFailure()
    }
}
