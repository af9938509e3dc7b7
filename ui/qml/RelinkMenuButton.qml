import QtQuick
import QtQuick.Controls

// "変更": the menu that links the recording in progress to one of the day's events, or to
// none. `source` offers relinkEntries, relinkEntry(eventID) and unlinkEvent().
LinkText {
    id: root
    property var source
    text: "変更"
    font.pixelSize: 11
    font.weight: Font.Medium
    onClicked: menu.popup()
    Menu {
        id: menu
        objectName: "relinkMenu"
        MenuItem { text: "今日の予定"; enabled: false }
        MenuItem {
            visible: root.source.relinkEntries.length === 0
            height: visible ? implicitHeight : 0
            text: "選べる予定がありません"
            enabled: false
        }
        Repeater {
            model: root.source.relinkEntries
            delegate: MenuItem {
                required property var modelData
                objectName: "relinkEntry"
                text: (modelData.checked ? "✓ " : "") + modelData.title
                onTriggered: root.source.relinkEntry(modelData.id)
            }
        }
        MenuSeparator {}
        MenuItem { text: "紐付けを外す"; onTriggered: root.source.unlinkEvent() }
    }
}
