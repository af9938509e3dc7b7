import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The calendar event of a stored recording with its relink popover. Binds to `row`
// (RecordingEventRowModel).
RowLayout {
    id: root
    property var row
    spacing: 6

    // Cut only where the row has no room, 「変更」 right after it.
    Text {
        objectName: "eventLabel"
        text: "▦ " + root.row.label
        font.pixelSize: 11
        color: Live.secondary
        elide: Text.ElideRight
        Layout.fillWidth: true
        // Whole pixels: the layout rounds its items' edges, and a text given less than its width,
        // by a fraction of a pixel, is cut.
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        Layout.minimumWidth: Math.min(implicitWidth, 80)
    }
    LinkButton {
        id: changeButton
        objectName: "eventChangeButton"
        text: "変更"
        fontSize: 11
        enabled: root.row.signedIn
        ToolTip.text: root.row.changeHelp
        ToolTip.visible: hovered
        onClicked: root.row.change()
    }
    Popup {
        parent: changeButton
        y: changeButton.height
        visible: root.row.showPopover
        width: 360
        onClosed: root.row.closePopover()
        ColumnLayout {
            width: parent.width
            spacing: 6
            BusyIndicator { visible: root.row.isLoading; running: visible; implicitWidth: 18; implicitHeight: 18 }
            Text { visible: root.row.loadError !== ""; text: root.row.loadError; font.pixelSize: 11; color: Live.red; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Text {
                visible: !root.row.isLoading && root.row.loadError === "" && root.row.candidateRows.length === 0
                text: "選べる予定がありません"
                font.pixelSize: 11
                color: Live.secondary
            }
            Repeater {
                model: root.row.candidateRows
                delegate: LinkButton {
                    required property var modelData
                    required property int index
                    text: (modelData.checked ? "✓ " : "") + modelData.title
                    fontSize: 11
                    onClicked: root.row.relinkCandidate(index)
                }
            }
            LinkButton { text: "紐付けを外す"; fontSize: 11; onClicked: root.row.unlink() }
        }
    }
}
