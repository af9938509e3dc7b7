import QtQuick
import QtQuick.Controls

// The speaker menu of a transcript row: rename, give the row to another speaker, merge.
// A submenu with nothing to offer is left out of the menu rather than greyed.
Menu {
    id: root
    property var vm
    property string ref: ""
    property string who: ""
    property real editStart: 0
    property real editEnd: 0
    readonly property var entries: ref !== "" ? vm.rowSpeakerMenu(ref) : ({ others: [], attendeeNames: [] })

    // The items the menu made for its submenus take no room while their submenu has no target.
    function showTargetedSubmenus() {
        const shown = new Map([[names, root.entries.attendeeNames.length > 0],
                               [reassign, root.entries.others.length > 0],
                               [merge, root.entries.others.length > 0]])
        for (let i = 0; i < root.count; ++i) {
            const item = root.itemAt(i)
            if (!item || !item.subMenu || !shown.has(item.subMenu)) continue
            const show = shown.get(item.subMenu)
            item.visible = show
            item.height = show ? item.implicitHeight : 0
        }
    }
    onEntriesChanged: showTargetedSubmenus()
    onAboutToShow: showTargetedSubmenus()
    Component.onCompleted: showTargetedSubmenus()

    MenuItem {
        visible: root.entries.attendeeNames.length === 0
        height: visible ? implicitHeight : 0
        text: "話者名を変更…"
        onTriggered: root.vm.speakerRename(root.ref, root.who)
    }
    DetailNameMenu {
        id: names
        title: "話者名を変更…"
        vm: root.vm
        ref: root.ref
        who: root.who
    }
    Menu {
        id: reassign
        title: "別の話者に割り当て直す"
        Instantiator {
            model: root.entries.others
            delegate: MenuItem {
                required property var modelData
                text: modelData.who
                onTriggered: root.vm.speakerReassign(root.editStart, root.editEnd, modelData.ref)
            }
            onObjectAdded: (index, object) => reassign.insertItem(index, object)
            onObjectRemoved: (index, object) => reassign.removeItem(object)
        }
    }
    Menu {
        id: merge
        title: "統合"
        Instantiator {
            model: root.entries.others
            delegate: MenuItem {
                required property var modelData
                text: modelData.mergeTitle
                onTriggered: root.vm.speakerMerge(root.ref, modelData.ref, modelData.who)
            }
            onObjectAdded: (index, object) => merge.insertItem(index, object)
            onObjectRemoved: (index, object) => merge.removeItem(object)
        }
    }
}
