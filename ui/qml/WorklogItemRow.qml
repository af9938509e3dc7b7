import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// One review row of the work log: check box, planned slices with the calendar's version,
// calendar-only slices, label, kind mark and badge. `row` is a map of
// WorklogItemRow::present; `toggled` runs the store's toggle.
RowLayout {
    id: item
    property var row
    signal toggled()
    spacing: 10

    CheckBox {
        Layout.alignment: Qt.AlignTop
        checked: item.row.checked
        enabled: item.row.enabled
        padding: 0
        Accessible.name: item.row.accessibilityText
        // The box shows the store's selection; a flip only asks the store.
        onClicked: { checked = Qt.binding(function () { return item.row.checked }); item.toggled() }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        opacity: item.row.textOpacity
        Repeater {
            model: item.row.lines
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 1
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.preferredWidth: 96
                        text: modelData.time
                        font.pixelSize: 12
                        font.family: "monospace"
                        color: palette.windowText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.title
                        font.pixelSize: 13
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        color: palette.windowText
                        ToolTip.text: modelData.title
                        ToolTip.visible: titleHover.hovered
                        HoverHandler { id: titleHover }
                    }
                }
                Text {
                    visible: modelData.note !== ""
                    Layout.leftMargin: 104
                    text: modelData.note
                    font.pixelSize: 11
                    color: Palette.secondary
                }
            }
        }
        Repeater {
            model: item.row.calendarOnly
            delegate: Text {
                required property var modelData
                Layout.fillWidth: true
                text: modelData.text
                font.pixelSize: 11
                color: Palette.secondary
                elide: Text.ElideRight
                ToolTip.text: modelData.tooltip
                ToolTip.visible: onlyHover.hovered
                HoverHandler { id: onlyHover }
            }
        }
        Text {
            Layout.fillWidth: true
            text: item.row.label
            font.pixelSize: 11
            color: Palette.secondary
            elide: Text.ElideRight
            ToolTip.text: item.row.label
            ToolTip.visible: labelHover.hovered
            HoverHandler { id: labelHover }
        }
    }

    Text {
        Layout.preferredWidth: 16
        Layout.alignment: Qt.AlignTop
        horizontalAlignment: Text.AlignHCenter
        opacity: item.row.textOpacity
        text: item.row.markImage === "" ? "" : Palette.glyph(item.row.markImage)
        font.pixelSize: 11
        color: Palette.secondary
        Accessible.name: item.row.markSpoken
        ToolTip.text: item.row.markTooltip
        ToolTip.visible: item.row.markTooltip !== "" && markHover.hovered
        HoverHandler { id: markHover }
    }

    Item {
        Layout.preferredWidth: 104
        Layout.alignment: Qt.AlignTop
        implicitHeight: badge.implicitHeight
        StatusBadge {
            id: badge
            anchors.right: parent.right
            text: item.row.badgeText
            tone: item.row.badgeTone
            opacity: item.row.badgeOpacity
            ToolTip.text: item.row.badgeHelp
            ToolTip.visible: item.row.badgeHelp !== "" && badgeHover.hovered
            HoverHandler { id: badgeHover }
        }
    }
}
