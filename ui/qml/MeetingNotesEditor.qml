import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The meeting notes of the recording in progress. Binds to `notes` (MeetingNotesEditor).
ColumnLayout {
    id: root
    property var notes
    spacing: 4

    Text { text: "会議メモ"; font.pixelSize: 11; font.weight: Font.DemiBold; color: Live.secondary }
    Item {
        Layout.fillWidth: true
        implicitHeight: 84
        Rectangle { anchors.fill: parent; radius: 6; color: Qt.rgba(0.54, 0.54, 0.56, 0.08) }
        ScrollView {
            anchors.fill: parent
            TextArea {
                id: editor
                objectName: "meetingNotesText"
                padding: 6
                font.pixelSize: 13
                wrapMode: TextEdit.Wrap
                background: null
                text: root.notes.text
                onTextChanged: if (text !== root.notes.text) root.notes.text = text
            }
        }
        Text {
            visible: root.notes.showsPlaceholder
            x: 11; y: 14
            text: "決定事項・ToDo・言い直しの訂正など"
            font.pixelSize: 13
            color: Live.tertiary
        }
    }
    RowLayout {
        Layout.fillWidth: true
        Text { text: "このメモは要約に反映されます（決定事項・ToDo・固有名詞の補足に）"; font.pixelSize: 10; color: Live.tertiary }
        Item { Layout.fillWidth: true }
        Text { text: root.notes.counterText; font.pixelSize: 10; color: root.notes.overLimit ? Live.orange : Live.secondary }
    }
    Text { visible: root.notes.overLimit; text: "上限を超えた分は要約に反映されません。"; font.pixelSize: 10; color: Live.orange }
    Component.onCompleted: root.notes.appear()
}
