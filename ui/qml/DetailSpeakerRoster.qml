import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The collapsible speaker roster: one row per speaker with its time and rename, then the
// names of earlier edits that the latest labelling could not match.
ColumnLayout {
    id: root
    property var vm
    readonly property var speakers: vm.speakers
    property bool expanded: false
    spacing: 4

    AbstractButton {
        objectName: "rosterDisclosure"
        contentItem: Text {
            text: (root.expanded ? "▾ " : "▸ ") + root.speakers.rosterTitle
            font.pixelSize: 11
            color: palette.windowText
        }
        onClicked: root.expanded = !root.expanded
    }
    Repeater {
        model: root.expanded ? root.speakers.roster : null
        delegate: RowLayout {
            id: entry
            required property string ref
            required property string who
            required property string duration
            Layout.fillWidth: true
            Layout.leftMargin: 12
            spacing: 8
            Text { text: entry.who; font.pixelSize: 12; color: palette.windowText }
            Item { Layout.fillWidth: true }
            Text { text: entry.duration; font.pixelSize: 11; color: Live.secondary }
            LinkButton {
                text: "名前を変更"
                fontSize: 11
                onClicked: {
                    if (root.speakers.attendeeNames.length > 0) nameMenu.popup()
                    else root.vm.speakerRename(entry.ref, entry.who)
                }
                DetailNameMenu {
                    id: nameMenu
                    vm: root.vm
                    ref: entry.ref
                    who: entry.who
                }
            }
        }
    }
    Text {
        visible: root.expanded && root.speakers.orphanNotice !== ""
        text: root.speakers.orphanNotice
        font.pixelSize: 10
        color: Live.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 12
    }
}
