import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// The work-log screen of the main window: the week's header, then the pane of the store's
// phase, with the delete confirmation and the consent sheet. Binds to `vm`
// (WorklogModeViewModel).
Rectangle {
    id: screen
    property var vm
    color: palette.window
    focus: true
    Keys.onEscapePressed: vm.exitCommand()
    Component.onCompleted: vm.appear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            color: Qt.darker(palette.window, 1.03)
            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 20
                anchors.bottomMargin: 12
                spacing: 12
                Item {
                    implicitWidth: Math.max(titleText.implicitWidth, titlePlaceholder.implicitWidth)
                    implicitHeight: titleText.implicitHeight
                    Text { id: titlePlaceholder; text: "00/00週の工数"; font.pixelSize: 20; font.weight: Font.DemiBold; visible: false }
                    Text {
                        id: titleText
                        objectName: "weekTitle"
                        text: screen.vm.weekTitle
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        color: palette.windowText
                    }
                }
                StatusBadge { text: "BETA"; tone: "neutral"; Layout.alignment: Qt.AlignVCenter }
                RowLayout {
                    spacing: 4
                    ToolButton {
                        text: Palette.glyph("chevron.left")
                        font.pixelSize: 16
                        enabled: screen.vm.previousEnabled
                        Accessible.name: "前の週"
                        ToolTip.text: "前の週"
                        ToolTip.visible: hovered
                        onClicked: screen.vm.stepWeek(-7)
                    }
                    Item {
                        implicitWidth: Math.max(rangeText.implicitWidth, rangePlaceholder.implicitWidth)
                        implicitHeight: rangeText.implicitHeight
                        Text { id: rangePlaceholder; text: "00/00(月)〜00/00(日)"; font.pixelSize: 13; visible: false }
                        Text {
                            id: rangeText
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.vm.weekLabel
                            font.pixelSize: 13
                            font.family: "monospace"
                            color: palette.windowText
                        }
                    }
                    ToolButton {
                        objectName: "nextWeek"
                        enabled: screen.vm.nextEnabled
                        Accessible.name: "次の週"
                        ToolTip.text: "次の週"
                        ToolTip.visible: hovered
                        contentItem: Text {
                            text: Palette.glyph("chevron.right")
                            font.pixelSize: 16
                            color: screen.vm.nextEnabled ? palette.windowText : Palette.secondary
                            horizontalAlignment: Text.AlignHCenter
                        }
                        onClicked: screen.vm.stepWeek(7)
                    }
                }
                Item { Layout.fillWidth: true }
                Text {
                    visible: screen.vm.loadedAtText !== ""
                    text: screen.vm.loadedAtText
                    font.pixelSize: 11
                    color: Palette.secondary
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                visible: screen.vm.pane === "loading"
                anchors.centerIn: parent
                spacing: 8
                BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
                Text { text: "集計しています…"; font.pixelSize: 13; color: Palette.secondary }
            }

            ColumnLayout {
                objectName: "reviewPane"
                visible: screen.vm.pane === "review"
                anchors.fill: parent
                spacing: 0
                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: availableWidth
                    ColumnLayout {
                        x: 20
                        y: 20
                        width: Math.min(680, parent.width - 40)
                        spacing: 20

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text { text: screen.vm.summary.headline; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText }
                            Text { visible: screen.vm.summary.changes !== ""; text: screen.vm.summary.changes; font.pixelSize: 11; color: Palette.secondary }
                            Text {
                                visible: screen.vm.summary.cleanup !== ""
                                Layout.fillWidth: true
                                text: screen.vm.summary.cleanup
                                font.pixelSize: 11
                                color: Palette.secondary
                                wrapMode: Text.WordWrap
                            }
                            Text {
                                Layout.fillWidth: true
                                text: screen.vm.summary.note
                                font.pixelSize: 11
                                color: Palette.secondary
                                wrapMode: Text.WordWrap
                            }
                            Text {
                                visible: screen.vm.summary.gapNote !== ""
                                Layout.fillWidth: true
                                text: screen.vm.summary.gapNote
                                font.pixelSize: 11
                                color: Palette.warning
                                wrapMode: Text.WordWrap
                            }
                            LinkButton {
                                visible: screen.vm.summary.showsHint
                                text: "画面収録の許可を確認…"
                                fontSize: 11
                                onClicked: screen.vm.fixScreenRecording()
                            }
                        }

                        Repeater {
                            model: screen.vm.days
                            delegate: ColumnLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 8
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text { text: modelData.label; font.pixelSize: 13; font.weight: Font.DemiBold; color: palette.windowText }
                                    Item { Layout.fillWidth: true }
                                    Text { text: modelData.total; font.pixelSize: 11; font.family: "monospace"; color: Palette.secondary }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    Repeater {
                                        model: modelData.rows
                                        delegate: WorklogItemRow {
                                            required property var modelData
                                            Layout.fillWidth: true
                                            row: modelData
                                            onToggled: screen.vm.toggle(modelData.key)
                                        }
                                    }
                                }
                            }
                        }
                        Item { implicitHeight: 1 }
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    spacing: 12
                    Item { Layout.fillWidth: true }
                    Row {
                        visible: screen.vm.registering
                        spacing: 6
                        BusyIndicator { width: 16; height: 16; running: parent.visible }
                        Text { text: "登録しています…"; font.pixelSize: 12; color: Palette.secondary }
                    }
                    Button { text: "閉じる"; enabled: !screen.vm.registering; onClicked: screen.vm.close() }
                    ProminentButton {
                        objectName: "registerButton"
                        text: screen.vm.registerTitle
                        enabled: screen.vm.registerEnabled
                        onClicked: screen.vm.requestRegister()
                    }
                }
            }

            ColumnLayout {
                objectName: "emptyState"
                visible: screen.vm.pane === "empty"
                anchors.centerIn: parent
                width: Math.min(460, parent.width - 40)
                spacing: 10
                Text { Layout.alignment: Qt.AlignHCenter; text: Palette.glyph(screen.vm.emptyState.image); font.pixelSize: 36; color: Palette.secondary }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: screen.vm.emptyState.title
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: palette.windowText
                }
                Text {
                    visible: screen.vm.emptyState.description !== ""
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.vm.emptyState.description
                    font.pixelSize: 12
                    color: Palette.secondary
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    Button { visible: screen.vm.emptyState.showsHint; text: "画面収録の許可を確認…"; onClicked: screen.vm.fixScreenRecording() }
                    Button { visible: screen.vm.emptyState.showsReload; text: "もう一度読み込む"; onClicked: screen.vm.reload() }
                    Button { text: "閉じる"; onClicked: screen.vm.close() }
                }
            }

            ColumnLayout {
                objectName: "outcomePane"
                visible: screen.vm.pane === "outcome"
                anchors.centerIn: parent
                width: Math.min(560, parent.width - 80)
                spacing: 16
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: Palette.glyph(screen.vm.outcome.image || "checkmark.circle")
                    font.pixelSize: 40
                    color: screen.vm.outcome.hasFailures ? Palette.warning : Palette.accent
                }
                Text {
                    visible: screen.vm.outcome.headline !== ""
                    Layout.alignment: Qt.AlignHCenter
                    text: screen.vm.outcome.headline || ""
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: palette.windowText
                }
                Text {
                    visible: (screen.vm.outcome.written || "") !== ""
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 480
                    text: screen.vm.outcome.written || ""
                    font.pixelSize: 12
                    color: Palette.secondary
                }
                ColumnLayout {
                    visible: (screen.vm.outcome.failureNote || "") !== ""
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 480
                    spacing: 6
                    Text {
                        text: screen.vm.outcome.failureNote || ""
                        font.pixelSize: screen.vm.outcome.failureNoteProminent ? 17 : 13
                        font.weight: screen.vm.outcome.failureNoteProminent ? Font.DemiBold : Font.Normal
                        color: screen.vm.outcome.failureNoteProminent ? palette.windowText : Palette.secondary
                    }
                    Repeater {
                        model: screen.vm.outcome.failures || []
                        delegate: RowLayout {
                            required property var modelData
                            spacing: 8
                            Accessible.name: modelData.title + " " + modelData.problem
                            Text { text: modelData.title; font.pixelSize: 12; maximumLineCount: 2; wrapMode: Text.Wrap; color: palette.windowText }
                            Text { text: modelData.problem; font.pixelSize: 12; color: Palette.warning }
                        }
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    Button { text: "カレンダーで開く"; onClicked: screen.vm.openInCalendar() }
                    Button { text: "一覧に戻る"; onClicked: screen.vm.returnToReview() }
                    Button { visible: !!screen.vm.outcome.hasFailures; text: "閉じる"; onClicked: screen.vm.close() }
                    ProminentButton { visible: !screen.vm.outcome.hasFailures; text: "閉じる"; onClicked: screen.vm.close() }
                    ProminentButton {
                        visible: !!screen.vm.outcome.hasFailures
                        text: "もう一度登録"
                        onClicked: screen.vm.requestRegister()
                    }
                }
            }

            ColumnLayout {
                objectName: "failurePane"
                visible: screen.vm.pane === "failed"
                anchors.centerIn: parent
                width: Math.min(420, parent.width - 80)
                spacing: 16
                Text { Layout.alignment: Qt.AlignHCenter; text: Palette.glyph("exclamationmark.triangle"); font.pixelSize: 40; color: Palette.warning }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.vm.failureMessage
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                    color: palette.windowText
                }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    Button { text: "もう一度読み込む"; onClicked: screen.vm.reload() }
                    Button { text: "閉じる"; onClicked: screen.vm.close() }
                }
            }
        }
    }

    Dialog {
        objectName: "deleteConfirmation"
        title: screen.vm.deleteQuestion
        visible: screen.vm.showsDeleteConfirmation
        modal: true
        x: (screen.width - width) / 2
        y: (screen.height - height) / 3
        width: 380
        Label { width: parent.width; wrapMode: Text.WordWrap; text: screen.vm.deleteTitles }
        footer: DialogButtonBox {
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button {
                text: screen.vm.deleteButton
                palette.buttonText: Palette.failure
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            }
        }
        onDiscarded: { close(); screen.vm.confirmDelete() }
        onClosed: screen.vm.cancelDelete()
    }

    WorklogConsentSheet {
        sheet: screen.vm.consent
        x: (screen.width - width) / 2
        y: 60
    }
}
