import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "ButtonColors.js" as Colors

// The library list of the sidebar. Binds to `vm` (LibraryListViewModel); every rule is there.
Item {
    id: root
    required property var vm
    property bool suggestionsOpen: false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Search field with the counterparty token.
        Rectangle {
            Layout.fillWidth: true
            Layout.margins: 8
            implicitHeight: 28
            radius: 6
            color: Qt.rgba(0, 0, 0, 0.06)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 6
                spacing: 4
                Text { text: "⌕"; color: Colors.color("secondary"); font.pixelSize: 13 }
                Rectangle {
                    objectName: "searchToken"
                    visible: root.vm.filterToken !== ""
                    radius: 4
                    color: Qt.rgba(0, 0.478, 1, 0.16)
                    implicitHeight: 20
                    implicitWidth: tokenRow.implicitWidth + 10
                    Row {
                        id: tokenRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: root.vm.filterToken; font.pixelSize: 11; color: Colors.color("blue") }
                        Text {
                            text: "✕"
                            font.pixelSize: 9
                            color: Colors.color("blue")
                            TapHandler { onTapped: root.vm.removeToken() }
                        }
                    }
                }
                TextField {
                    id: search
                    objectName: "searchField"
                    Layout.fillWidth: true
                    background: Item {}
                    font.pixelSize: 12
                    placeholderText: "相手・件名・参加者・要約で検索"
                    text: root.vm.searchText
                    onTextEdited: root.vm.searchText = text
                    onAccepted: { root.vm.submitSearch(); root.suggestionsOpen = false }
                    onActiveFocusChanged: root.suggestionsOpen = activeFocus
                    Keys.onEscapePressed: root.suggestionsOpen = false
                }
            }
        }

        // Status block.
        ColumnLayout {
            objectName: "statusBlock"
            visible: root.vm.statusLines.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 2
            Repeater {
                model: root.vm.statusLines
                Text {
                    required property string modelData
                    text: modelData
                    font.pixelSize: 11
                    color: Colors.color("secondary")
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
            }
        }

        ListView {
            id: listView
            objectName: "libraryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            leftMargin: 6
            rightMargin: 6
            model: root.vm.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            header: ItemDelegate {
                width: ListView.view.width - 12
                visible: root.vm.showsInProgressRow
                height: visible ? implicitHeight : 0
                highlighted: root.vm.liveSelected
                leftPadding: 12
                rightPadding: 12
                background: Rectangle {
                    radius: 6
                    color: root.vm.liveSelected ? Qt.rgba(0, 0.478, 1, 0.18) : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 10
                    WorkSpinner { visible: root.vm.inProgressFinalizing; implicitWidth: 12; implicitHeight: 12 }
                    Rectangle { visible: !root.vm.inProgressFinalizing; width: 8; height: 8; radius: 4; color: Colors.tone("danger") }
                    Text {
                        text: root.vm.inProgressLabel
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: root.vm.inProgressFinalizing ? Colors.color("secondary") : palette.windowText
                    }
                    Item { Layout.fillWidth: true }
                    Text { text: root.vm.inProgressElapsed; font.pixelSize: 11; font.family: "monospace"; color: Colors.color("secondary") }
                }
                onClicked: root.vm.selectLive()
            }
            section.property: "sectionTitle"
            section.delegate: Text {
                required property string section
                text: section
                leftPadding: 8
                topPadding: 8
                bottomPadding: 2
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Colors.color("secondary")
            }
            delegate: LibraryRow {
                onClicked: root.vm.selectRecording(recordingID)
                onMenuRequested: (id, x, y) => { rowMenu.recordingID = id; rowMenu.state = root.vm.menuFor(id); rowMenu.popup() }
            }
            Keys.onSpacePressed: (event) => { event.accepted = root.vm.spaceKey() }
            Keys.onDeletePressed: root.vm.deleteCommand()
        }
    }

    // Suggestions under the search field.
    Popup {
        id: suggestions
        objectName: "suggestions"
        readonly property bool shown: root.suggestionsOpen && root.vm.suggestions.length > 0
        onShownChanged: shown ? open() : close()
        x: 8
        y: 40
        width: root.width - 16
        padding: 4
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: root.suggestionsOpen = false
        contentItem: Column {
            Repeater {
                model: root.vm.suggestions
                ItemDelegate {
                    required property var modelData
                    required property int index
                    width: suggestions.width - 8
                    height: 24
                    Accessible.name: modelData.accessibility
                    contentItem: RowLayout {
                        Text { text: modelData.name; font.pixelSize: 12; color: palette.windowText }
                        Item { Layout.fillWidth: true }
                        Text { text: modelData.count; font.pixelSize: 11; font.family: "monospace"; color: Colors.color("secondary") }
                    }
                    onClicked: { root.vm.chooseSuggestion(index); root.suggestionsOpen = false }
                }
            }
        }
    }

    // Empty states.
    Column {
        objectName: "emptyState"
        visible: root.vm.emptyState !== "none"
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 8
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.vm.emptyState === "emptyLibrary" ? "〰"
                : root.vm.emptyState === "noResults" ? "⌕"
                : root.vm.emptyState === "noRecordingForFilter" ? "◯" : ""
            visible: text !== ""
            font.pixelSize: 28
            color: Colors.color("secondary")
        }
        WorkSpinner { anchors.horizontalCenter: parent.horizontalCenter; visible: root.vm.emptyState === "loadingSummaries"; implicitWidth: 16; implicitHeight: 16 }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.vm.emptyTitle
            font.pixelSize: root.vm.emptyState === "noResults" || root.vm.emptyState === "noRecordingForFilter" ? 15 : 13
            font.bold: root.vm.emptyState === "noResults" || root.vm.emptyState === "noRecordingForFilter"
            color: root.vm.emptyState === "emptyLibrary" || root.vm.emptyState === "loadingSummaries" ? Colors.color("secondary") : palette.windowText
        }
        Text {
            objectName: "emptyDescription"
            visible: text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.vm.emptyDescription
            font.pixelSize: 12
            color: Colors.color("secondary")
        }
        Button {
            visible: root.vm.emptyState === "noResults" || root.vm.emptyState === "noRecordingForFilter"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "絞り込みを解除"
            onClicked: root.vm.clearAllFilters()
        }
    }

    // Drop of audio and video files.
    DropArea {
        anchors.fill: parent
        onEntered: (drag) => { root.vm.isDropTargeted = true; drag.accept(Qt.CopyAction) }
        onExited: root.vm.isDropTargeted = false
        onDropped: (drop) => {
            root.vm.isDropTargeted = false
            var urls = []
            for (var i = 0; i < drop.urls.length; ++i) urls.push(drop.urls[i].toString())
            if (root.vm.dropFiles(urls)) drop.acceptProposedAction()
            else drop.accepted = false
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        visible: root.vm.isDropTargeted
        anchors.fill: parent
        anchors.margins: 8
        radius: 8
        color: Qt.rgba(0, 0.478, 1, 0.08)
        border.color: Colors.color("blue")
        border.width: 2
        enabled: false
        Text {
            anchors.centerIn: parent
            text: "⇩ 音声/動画ファイルを取り込み"
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Colors.color("blue")
        }
    }

    // The merge in progress.
    Rectangle {
        visible: root.vm.isMerging
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        radius: height / 2
        color: Qt.rgba(0.95, 0.95, 0.96, 0.95)
        implicitWidth: mergingRow.implicitWidth + 20
        implicitHeight: mergingRow.implicitHeight + 12
        Row {
            id: mergingRow
            anchors.centerIn: parent
            spacing: 6
            WorkSpinner { visible: root.vm.isMerging; width: 12; height: 12 }
            Text { text: "結合中…"; font.pixelSize: 11 }
        }
    }

    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property string recordingID: ""
        property var state: ({})
        // The rename question opens once the menu has gone, so that the menu's closing does
        // not take the keyboard back from its field.
        property bool renameAfterClose: false
        onClosed: {
            if (!renameAfterClose) return
            renameAfterClose = false
            root.vm.renameRow(recordingID)
        }
        MenuItem { objectName: "renameMenuItem"; text: "名前を変更…"; onTriggered: rowMenu.renameAfterClose = true }
        MenuSeparator {}
        MenuItem {
            objectName: "deleteMenuItem"
            text: "削除…"
            enabled: rowMenu.state.deleteEnabled === true
            // Destructive, as its confirmation's button is.
            palette.text: Colors.tone("danger")
            palette.windowText: Colors.tone("danger")
            onTriggered: root.vm.deleteRow(rowMenu.recordingID)
        }
        MenuSeparator {}
        MenuItem {
            text: "前の録音と結合…"
            enabled: rowMenu.state.mergeEnabled === true
            onTriggered: root.vm.mergeRow(rowMenu.recordingID)
        }
    }

    Dialog {
        objectName: "mergeConfirm"
        title: "前の録音と結合しますか？"
        readonly property bool shown: root.vm.showMergeConfirm
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, root.Window.width - 40)
        Label { width: parent.width; wrapMode: Text.WordWrap; text: root.vm.mergeMessage }
        footer: DialogButtonBox {
            Button { text: "結合"; palette.buttonText: Colors.tone("danger"); DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole; onClicked: root.vm.acceptMerge() }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole; onClicked: root.vm.rejectMerge() }
        }
        // Escape only closes it: the recordings it asked about stay chosen.
        onRejected: root.vm.dismissMergeConfirmation()
    }
    Dialog {
        title: "結合できませんでした"
        readonly property bool shown: root.vm.showsMergeError
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(380, root.Window.width - 40)
        Label { width: parent.width; wrapMode: Text.WordWrap; text: root.vm.mergeErrorMessage }
        footer: DialogButtonBox { Button { text: "OK"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole } }
        onRejected: root.vm.closeMergeError()
    }
    Dialog {
        objectName: "renameAlert"
        title: "名前を変更"
        readonly property bool shown: root.vm.showsRename
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        modal: true
        focus: true
        anchors.centerIn: Overlay.overlay
        width: 320
        onOpened: {
            renameField.forceActiveFocus()
            renameField.selectAll()
        }
        TextField {
            id: renameField
            objectName: "renameField"
            focus: true
            width: parent.width
            placeholderText: "名前"
            text: root.vm.renameDraft
            onTextEdited: root.vm.renameDraft = text
            onAccepted: root.vm.confirmRename()
        }
        footer: DialogButtonBox {
            Button { text: "変更"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: root.vm.confirmRename()
        onRejected: root.vm.dismissRename()
    }
    Dialog {
        objectName: "deleteConfirm"
        title: root.vm.deleteTitle
        readonly property bool shown: root.vm.showsDeleteConfirm
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(380, root.Window.width - 40)
        Label { width: parent.width; wrapMode: Text.WordWrap; text: root.vm.deleteMessage }
        footer: DialogButtonBox {
            Button {
                objectName: "deleteConfirmButton"
                text: root.vm.deleteConfirmLabel
                palette.buttonText: Colors.tone("danger")
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.vm.acceptDelete()
            }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onRejected: root.vm.rejectDelete()
    }
}
