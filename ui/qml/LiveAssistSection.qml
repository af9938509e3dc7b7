import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The live AI assist: two buttons, the status beside them, the error and the result card.
// Binds to `assist` (LiveAssistSection).
ColumnLayout {
    id: root
    property var assist
    spacing: 8

    RowLayout {
        spacing: 10
        Button {
            text: Live.glyph("bubble.left.and.text.bubble.right") + " 今何の話してる？"
            font.pixelSize: 11
            enabled: root.assist.canRun
            onClicked: root.assist.runCatchup()
        }
        Button {
            text: Live.glyph("text.book.closed") + " 用語を解説"
            font.pixelSize: 11
            enabled: root.assist.canRun
            onClicked: root.assist.runExplain()
        }
        BusyIndicator { visible: root.assist.isRunning; running: visible; implicitWidth: 16; implicitHeight: 16 }
        Text {
            visible: !root.assist.isRunning && root.assist.statusText !== ""
            text: root.assist.statusText
            font.pixelSize: 10
            color: Live.tertiary
        }
        Item { Layout.fillWidth: true }
    }
    Text {
        visible: root.assist.errorMessage !== ""
        text: root.assist.errorMessage
        font.pixelSize: 10
        color: Live.orange
    }
    Rectangle {
        visible: root.assist.resultKind !== ""
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 20
        radius: 10
        color: Qt.rgba(0.54, 0.54, 0.56, 0.06)
        border.color: Qt.rgba(0.54, 0.54, 0.56, 0.12)
        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Text { text: root.assist.cardTitle; font.pixelSize: 11; font.weight: Font.DemiBold; color: Live.secondary }
                Item { Layout.fillWidth: true }
                ToolButton {
                    text: Live.glyph("xmark")
                    font.pixelSize: 10
                    implicitWidth: 28; implicitHeight: 28
                    ToolTip.text: "閉じる"
                    ToolTip.visible: hovered
                    onClicked: root.assist.closeCard()
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(200, body.implicitHeight)
                clip: true
                ColumnLayout {
                    id: body
                    width: card.width
                    spacing: 10
                    // A catch-up: the topic and two bullet lists.
                    Text {
                        visible: root.assist.resultKind === "catchup"
                        Layout.fillWidth: true
                        text: root.assist.topic
                        font.pixelSize: 13; font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: root.assist.resultKind === "catchup"
                               ? [{ title: "議論の流れ", items: root.assist.flow }, { title: "未決事項", items: root.assist.open }] : []
                        delegate: ColumnLayout {
                            required property var modelData
                            visible: modelData.items.length > 0
                            spacing: 3
                            Text { text: modelData.title; font.pixelSize: 10; font.weight: Font.DemiBold; color: Live.secondary }
                            Repeater {
                                model: modelData.items
                                delegate: RowLayout {
                                    required property string modelData
                                    spacing: 6
                                    Text { text: "•"; font.pixelSize: 13; color: Live.secondary; Layout.alignment: Qt.AlignBaseline }
                                    Text { text: modelData; font.pixelSize: 13; wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.alignment: Qt.AlignBaseline }
                                }
                            }
                        }
                    }
                    // An explanation: one line per term with its glossary control.
                    Repeater {
                        model: root.assist.resultKind === "explain" ? root.assist.terms : []
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 8
                            Text { text: modelData.line; font.pixelSize: 13; wrapMode: Text.Wrap; Layout.fillWidth: true }
                            Text {
                                visible: modelData.inGlossary
                                text: Live.glyph("checkmark.circle.fill")
                                color: Live.green
                            }
                            ToolButton {
                                visible: !modelData.inGlossary
                                text: Live.glyph("plus.circle")
                                implicitWidth: 28; implicitHeight: 28
                                ToolTip.text: "用語に追加"
                                ToolTip.visible: hovered
                                onClicked: root.assist.addTerm(index)
                            }
                        }
                    }
                    Text {
                        visible: root.assist.resultKind === "explain" && root.assist.note !== ""
                        text: root.assist.note
                        font.pixelSize: 11
                        color: Live.secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }
}
