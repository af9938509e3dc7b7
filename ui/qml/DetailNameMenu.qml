import QtQuick
import QtQuick.Controls

// The attendee names offered for a speaker, then free entry.
Menu {
    id: root
    property var vm
    property string ref: ""
    property string who: ""
    Instantiator {
        model: root.vm.speakers.attendeeNames
        delegate: MenuItem {
            required property string modelData
            text: modelData
            onTriggered: root.vm.speakerRenameTo(root.ref, modelData)
        }
        onObjectAdded: (index, object) => root.insertItem(index, object)
        onObjectRemoved: (index, object) => root.removeItem(object)
    }
    MenuSeparator {}
    MenuItem { text: "自由入力…"; onTriggered: root.vm.speakerRename(root.ref, root.who) }
}
