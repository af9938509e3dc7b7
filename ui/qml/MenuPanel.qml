import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The menu-bar panel: binds to `panel` (MenuPanelViewModel) and draws its rows.
Rectangle {
    id: root
    width: 300
    implicitHeight: column.implicitHeight + 28
    height: implicitHeight
    color: palette.window

    readonly property color blue: "#007AFF"
    readonly property color red: "#FF3B30"
    readonly property color orange: "#FF9500"
    readonly property color secondary: "#8A8A8E"
    readonly property color tertiary: "#B0B0B5"
    // What a hidden row binds to.
    readonly property var emptyRow: ({ icon: "", iconColor: "", title: "", shortcut: "", enabled: true, opacity: 1, badge: "", help: "" })

    function symbol(name) {
        var map = {
            "waveform": "〰", "record.circle": "●", "record.circle.fill": "●", "rectangle.stack": "▤",
            "gearshape": "⚙", "calendar.badge.clock": "◷", "arrow.down.circle": "↓", "power": "✕",
            "calendar": "▦", "clock.arrow.circlepath": "↻", "mic.slash": "✕", "speaker.slash": "✕",
            "moon.zzz": "☾", "link": "∞", "internaldrive": "▭", "stop.circle": "■", "bell.slash": "✕",
            "externaldrive.badge.exclamationmark": "!", "exclamationmark.triangle": "▲",
            "person.crop.circle.badge.exclamationmark": "!",
            "checkmark.circle.fill": "✔", "xmark.circle.fill": "✕", "questionmark.circle.fill": "?", "circle": "○"
        }
        return map[name] !== undefined ? map[name] : "•"
    }
    function colorOf(name) {
        return name === "red" ? red : name === "blue" ? blue : name === "orange" ? orange : name === "green" ? "#34C759"
             : name === "secondary" ? secondary : palette.windowText
    }
    function toneColor(tone) {
        return tone === "info" ? blue : tone === "active" ? "#34C759" : tone === "warning" ? orange
             : tone === "danger" ? red : secondary
    }

    component Caption: Text {
        font.pixelSize: 10; font.weight: Font.DemiBold; color: root.tertiary; leftPadding: 4
    }
    component Badge: Rectangle {
        property string text
        property string tone
        radius: 4
        color: Qt.rgba(0, 0, 0, 0)
        border.color: root.toneColor(tone)
        implicitWidth: badgeText.implicitWidth + 10
        implicitHeight: badgeText.implicitHeight + 4
        Text { id: badgeText; anchors.centerIn: parent; text: parent.text; font.pixelSize: 10; color: root.toneColor(parent.tone) }
    }
    component Row_: Rectangle {
        id: rowItem
        property var row
        signal clicked()
        Layout.fillWidth: true
        implicitHeight: rowLayout.implicitHeight + 12
        radius: 6
        color: hover.hovered && row.enabled ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
        opacity: row.opacity
        HoverHandler { id: hover }
        TapHandler { enabled: rowItem.row.enabled; onTapped: rowItem.clicked() }
        RowLayout {
            id: rowLayout
            anchors.fill: parent; anchors.leftMargin: 8; anchors.rightMargin: 8
            spacing: 10
            Text { text: root.symbol(rowItem.row.icon); color: root.colorOf(rowItem.row.iconColor); Layout.preferredWidth: 18; horizontalAlignment: Text.AlignHCenter }
            Text { text: rowItem.row.title; color: palette.windowText; font.pixelSize: 13 }
            Badge { visible: rowItem.row.badge !== ""; text: rowItem.row.badge; tone: "neutral" }
            Item { Layout.fillWidth: true }
            Text { visible: rowItem.row.shortcut !== ""; text: rowItem.row.shortcut; font.pixelSize: 11; color: root.tertiary }
        }
    }
    component EventRow: ColumnLayout {
        id: eventBlock
        property var event
        Layout.fillWidth: true
        spacing: 0
        Rectangle {
            id: eventItem
            objectName: "eventRow"
            Layout.fillWidth: true
            implicitHeight: eventLayout.implicitHeight + 12
            radius: 6
            color: eventHover.hovered ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
            HoverHandler {
                id: eventHover
                onHoveredChanged: panel.hoverEvent(eventBlock.event.id, hovered)
            }
            // The detail beside the panel stands next to the row it is about.
            Connections {
                target: panel
                function onDetailChanged() {
                    if (panel.detailEventID === eventBlock.event.id) root.hoveredRow = eventItem
                }
            }
            TapHandler { onTapped: panel.clickEvent(eventBlock.event.id) }
            ToolTip.visible: eventHover.hovered && panel.detailEventID !== eventBlock.event.id
            ToolTip.text: eventBlock.event.tooltip
            RowLayout {
                id: eventLayout
                anchors.fill: parent; anchors.leftMargin: 8; anchors.rightMargin: 8
                spacing: 10
                Text { text: root.symbol(eventBlock.event.icon); color: root.colorOf(eventBlock.event.iconColor); Layout.preferredWidth: 18; horizontalAlignment: Text.AlignHCenter }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Text { text: eventBlock.event.title; elide: Text.ElideRight; Layout.fillWidth: true; font.pixelSize: 13; color: palette.windowText }
                    Text { text: eventBlock.event.subtitle; elide: Text.ElideMiddle; Layout.fillWidth: true; font.pixelSize: 10; color: root.secondary }
                }
                Badge { visible: eventBlock.event.badge !== undefined; text: visible ? eventBlock.event.badge.text : ""; tone: visible ? eventBlock.event.badge.tone : "" }
            }
        }
        // The earlier recording of a recurring event's series.
        Text {
            objectName: "previousRecordingLink"
            visible: eventBlock.event.previous !== undefined
            text: visible ? eventBlock.event.previous.title : ""
            font.pixelSize: 10; color: root.blue
            leftPadding: 36; bottomPadding: 2
            HoverHandler { id: previousHover }
            ToolTip.visible: previousHover.hovered
            ToolTip.text: visible ? eventBlock.event.previous.help : ""
            TapHandler { onTapped: panel.clickPreviousRecording(eventBlock.event.id) }
        }
    }
    // Where, who organises and who attends, beside the panel while the pointer rests on a row.
    property Item hoveredRow: null
    component DetailLabel: ColumnLayout {
        property string label
        property string value
        visible: value !== ""
        spacing: 1
        Text { text: parent.label; font.pixelSize: 10; color: root.secondary }
        Text { text: parent.value; font.pixelSize: 11; color: palette.windowText; wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight; Layout.maximumWidth: 260 }
    }
    Window {
        id: popover
        objectName: "eventDetailPopover"
        flags: Qt.ToolTip | Qt.FramelessWindowHint
        readonly property var detail: panel.eventDetail
        visible: panel.detailEventID !== "" && root.hoveredRow !== null && root.Window.window !== null && root.Window.window.visible
        width: 284
        height: detailColumn.implicitHeight + 24
        color: palette.window
        function place() {
            if (!visible || !root.hoveredRow) return
            var at = root.hoveredRow.mapToGlobal(0, 0)
            var left = at.x - width - 6
            x = left >= (Screen.virtualX || 0) ? left : at.x + root.hoveredRow.width + 6
            y = at.y
        }
        onVisibleChanged: place()
        Connections { target: root; function onHoveredRowChanged() { popover.place() } }
        Rectangle { anchors.fill: parent; color: "transparent"; border.color: Qt.rgba(0, 0, 0, 0.15); radius: 6 }
        ColumnLayout {
            id: detailColumn
            x: 12; y: 12
            width: 260
            spacing: 8
            ColumnLayout {
                visible: popover.detail.rooms !== undefined && popover.detail.rooms.length > 0
                spacing: 1
                Text { text: "会議室"; font.pixelSize: 10; color: root.secondary }
                Repeater {
                    model: popover.detail.rooms !== undefined ? popover.detail.rooms : []
                    delegate: Text { required property string modelData; text: modelData; font.pixelSize: 11; color: palette.windowText; elide: Text.ElideRight; Layout.maximumWidth: 260 }
                }
                Text { visible: text !== ""; text: popover.detail.roomsMore !== undefined ? popover.detail.roomsMore : ""; font.pixelSize: 11; color: root.secondary }
            }
            DetailLabel { label: "場所"; value: popover.detail.place !== undefined ? popover.detail.place : "" }
            DetailLabel { label: "主催"; value: popover.detail.organizer !== undefined ? popover.detail.organizer : "" }
            DetailLabel { label: "出欠"; value: popover.detail.attendance !== undefined ? popover.detail.attendance : "" }
            ColumnLayout {
                visible: popover.detail.participants !== undefined && popover.detail.participants.length > 0
                spacing: 3
                Repeater {
                    model: popover.detail.participants !== undefined ? popover.detail.participants : []
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 6
                        Text { text: root.symbol(modelData.symbol); color: root.colorOf(modelData.colour); font.pixelSize: 10; Layout.preferredWidth: 12; horizontalAlignment: Text.AlignHCenter }
                        Text { text: modelData.name; font.pixelSize: 11; color: palette.windowText; elide: Text.ElideRight; Layout.maximumWidth: 240 }
                    }
                }
                Text { visible: text !== ""; text: popover.detail.participantsMore !== undefined ? popover.detail.participantsMore : ""; font.pixelSize: 11; color: root.secondary }
            }
        }
    }

    // The quit row's key.
    Shortcut { sequence: "Ctrl+Q"; onActivated: panel.quit() }

    ColumnLayout {
        id: column
        x: 8; y: 14
        width: root.width - 16
        spacing: 12

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Text { text: root.symbol("waveform"); color: root.blue; font.pixelSize: 14 }
            Text { text: panel.header.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: palette.windowText; elide: Text.ElideRight }
            Item { Layout.fillWidth: true }
            Badge {
                visible: panel.header.badge !== undefined
                text: visible ? panel.header.badge : ""
                tone: visible ? panel.header.badgeTone : ""
                TapHandler { onTapped: panel.clickPermissionBadge() }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }

        // The blocks keep their delegates while their texts change.
        Repeater {
            model: panel.blocks
            delegate: ColumnLayout {
                id: block
                required property var row
                objectName: "panelBlock_" + row.kind
                // A notices block with nothing to show takes no place, not even the column's spacing.
                visible: row.kind !== "notices" || row.notices.length > 0
                Layout.fillWidth: true
                spacing: 6

                // The audio group.
                Caption { visible: ["starting", "recordingCard", "startRecording"].indexOf(block.row.kind) >= 0; text: "音声" }
                RowLayout {
                    visible: block.row.kind === "starting"
                    spacing: 10
                    BusyIndicator { running: parent.visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
                    Text { text: block.row.text !== undefined ? block.row.text : ""; color: root.secondary }
                }
                // The card of the running recording, over the live screen's models.
                Loader {
                    objectName: "recordingCard"
                    active: block.row.kind === "recordingCard" && live !== null
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? item.implicitHeight : 0
                    source: "RecordingCard.qml"
                }
                // Its title and time alone, for a panel without those models.
                Rectangle {
                    visible: block.row.kind === "recordingCard" && live === null
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(1, 0.23, 0.19, 0.08)
                    ColumnLayout {
                        id: card
                        anchors.fill: parent; anchors.margins: 8
                        spacing: 2
                        RowLayout {
                            spacing: 6
                            Rectangle { width: 8; height: 8; radius: 4; color: root.red; opacity: block.row.finalizing ? 0.5 : 1 }
                            Text { text: block.row.finalizing ? "保存中…" : "録音中"; color: root.red; font.pixelSize: 12; font.weight: Font.DemiBold }
                            Item { Layout.fillWidth: true }
                            Text { text: block.row.elapsed !== undefined ? block.row.elapsed : ""; font.pixelSize: 12; color: palette.windowText }
                        }
                        Text { text: block.row.title !== undefined ? block.row.title : ""; elide: Text.ElideRight; Layout.fillWidth: true; font.pixelSize: 13; color: palette.windowText }
                    }
                }
                Row_ {
                    visible: block.row.kind === "startRecording"
                    row: block.row.start !== undefined ? block.row.start : root.emptyRow
                    onClicked: panel.startRecording()
                }
                Row_ {
                    visible: block.row.library !== undefined
                    row: block.row.library !== undefined ? block.row.library : root.emptyRow
                    onClicked: panel.openLibrary()
                }

                // The notices.
                NoticeStack {
                    visible: block.row.kind === "notices"
                    Layout.fillWidth: true
                    placement: "panel"
                    notices: block.row.kind === "notices" ? block.row.notices : []
                    symbolOf: root.symbol
                    colorOf: root.colorOf
                    onActionClicked: (kind, index) => panel.clickNoticeAction(kind, index)
                }

                // The newest recording still being processed.
                Rectangle {
                    objectName: "recentProcessingRow"
                    visible: block.row.kind === "recentProcessing"
                    Layout.fillWidth: true
                    implicitHeight: recentRow.implicitHeight + 12
                    radius: 6
                    color: recentHover.hovered ? Qt.rgba(0, 0, 0, 0.07) : "transparent"
                    HoverHandler { id: recentHover }
                    ToolTip.visible: recentHover.hovered
                    ToolTip.text: block.row.help !== undefined ? block.row.help : ""
                    TapHandler { onTapped: panel.clickRecent() }
                    RowLayout {
                        id: recentRow
                        anchors.fill: parent; anchors.leftMargin: 8; anchors.rightMargin: 8
                        spacing: 10
                        Text { text: root.symbol("clock.arrow.circlepath"); color: root.secondary; Layout.preferredWidth: 18; horizontalAlignment: Text.AlignHCenter }
                        Text { text: block.row.text !== undefined ? block.row.text : ""; elide: Text.ElideRight; Layout.fillWidth: true; font.pixelSize: 13; color: palette.windowText }
                        Badge {
                            text: block.row.badge !== undefined ? block.row.badge.text : ""
                            tone: block.row.badge !== undefined ? block.row.badge.tone : ""
                        }
                    }
                }

                // The calendar.
                Rectangle { visible: block.row.kind === "nextEvents" || block.row.kind === "general"; Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
                RowLayout {
                    visible: block.row.kind === "nextEvents"
                    Layout.fillWidth: true
                    Caption { text: "次の予定" }
                    Item { Layout.fillWidth: true }
                    // Inset as the rows' shortcuts are: at the column's edge its last glyph met
                    // the panel's.
                    LinkButton {
                        objectName: "nextRecordingTermsLink"
                        visible: block.row.termsButton === true
                        Layout.rightMargin: 4
                        text: "次の録音の用語…"; fontSize: 10; fontWeight: Font.Medium
                        onClicked: panel.openNextRecordingTerms()
                    }
                }
                Text {
                    visible: block.row.kind === "nextEvents" && block.row.empty === true
                    text: "予定はありません"; font.pixelSize: 11; color: root.secondary; leftPadding: 8; topPadding: 6; bottomPadding: 6
                }
                // Expanded, the list scrolls within at most 240 points.
                Flickable {
                    objectName: "eventsScroll"
                    visible: block.row.kind === "nextEvents" && block.row.empty !== true
                    Layout.fillWidth: true
                    Layout.preferredHeight: block.row.scrolls === true ? Math.min(eventList.implicitHeight, 240) : eventList.implicitHeight
                    contentHeight: eventList.implicitHeight
                    interactive: block.row.scrolls === true
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                ColumnLayout {
                    id: eventList
                    width: parent.width
                    spacing: 6
                    Text { text: "今日"; font.pixelSize: 10; font.weight: Font.DemiBold; color: root.secondary; leftPadding: 4 }
                    Text { visible: block.row.todayEmpty === true; text: "今日の予定はありません"; font.pixelSize: 11; color: root.secondary; leftPadding: 8 }
                    Repeater {
                        model: block.row.kind === "nextEvents" ? panel.todayEvents : null
                        delegate: EventRow { required property var row; event: row }
                    }
                    Text { visible: block.row.tomorrowGroup === true; text: "明日"; font.pixelSize: 10; font.weight: Font.DemiBold; color: root.secondary; leftPadding: 4 }
                    Text { visible: block.row.tomorrowGroup === true && block.row.tomorrowEmpty === true; text: "明日の予定はありません"; font.pixelSize: 11; color: root.secondary; leftPadding: 8 }
                    Repeater {
                        model: block.row.kind === "nextEvents" ? panel.tomorrowEvents : null
                        delegate: EventRow { required property var row; event: row }
                    }
                }
                }
                LinkButton {
                    objectName: "eventsExpander"
                    visible: block.row.kind === "nextEvents" && block.row.expander !== undefined && block.row.expander !== ""
                    text: visible ? block.row.expander : ""
                    fontSize: 10; fontWeight: Font.Medium
                    onClicked: panel.toggleEvents()
                }

                // The general commands.
                Caption { visible: block.row.kind === "general"; text: "一般" }
                Repeater {
                    model: block.row.kind === "general" ? block.row.rows : []
                    delegate: Row_ {
                        required property var modelData
                        required property int index
                        row: modelData
                        onClicked: {
                            if (modelData.icon === "gearshape") panel.openSettings()
                            else if (modelData.icon === "calendar.badge.clock") panel.openWorklog()
                            else if (modelData.icon === "arrow.down.circle") panel.checkForUpdates()
                            else if (modelData.icon === "power") panel.quit()
                        }
                    }
                }
            }
        }
    }
}
