import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The current recording's card in the menu-bar panel. Binds to `live` (LiveScreenModels):
// its card and meters, controls, copy button and the screen's event row.
Rectangle {
    id: root
    implicitWidth: 300
    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: Qt.rgba(0, 0.48, 1, 0.08)
    border.color: Qt.rgba(0, 0.48, 1, 0.2)
    readonly property var card: live.meters

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            WorkSpinner { visible: root.card.finalizing; implicitWidth: 12; implicitHeight: 12 }
            Rectangle { visible: !root.card.finalizing; width: 8; height: 8; radius: 4; color: Live.red }
            Text { text: root.card.statusText; font.pixelSize: 12; font.weight: Font.Medium; color: palette.windowText }
            Item { Layout.fillWidth: true }
            Text { text: root.card.elapsedText; font.family: "monospace"; font.pixelSize: 12; color: Live.secondary }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Text { text: Live.glyph("calendar"); font.pixelSize: 11; color: Live.secondary }
            Text { text: live.screen.linkedEventLabel; font.pixelSize: 11; color: Live.secondary; elide: Text.ElideRight; Layout.maximumWidth: 200 }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            RelinkMenuButton { objectName: "cardRelink"; visible: live.screen.showsRelinkMenu; source: live.screen }
        }
        DualLevelMeter { meters: root.card; Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Button {
                enabled: live.copy.enabled
                text: Live.glyph(live.copy.systemImage) + " " + live.copy.title
                font.pixelSize: 11
                onClicked: live.copy.copy()
            }
            Item { Layout.fillWidth: true }
            LinkText { text: "詳細を開く"; onClicked: root.card.openDetails() }
        }
        CountdownRow { controls: live.controls; Layout.fillWidth: true }
        NoticeStack {
            objectName: "cardNotices"
            Layout.fillWidth: true
            placement: "panel"
            notices: root.card.notices
            symbolOf: Live.glyph
            colorOf: Live.color
            onActionClicked: (kind, index) => root.card.performNoticeAction(kind, index)
        }
        ContinuationRow { controls: live.controls; Layout.fillWidth: true }
        TermsButton { controls: live.controls; Layout.fillWidth: true }
        SummaryStyleChips { controls: live.controls }
        Button {
            Layout.fillWidth: true
            Layout.topMargin: 6
            enabled: root.card.stopEnabled
            onClicked: root.card.stop()
            contentItem: Text {
                text: Live.glyph("stop.fill") + " 録音を停止"
                font.pixelSize: 14
                color: "white"
                horizontalAlignment: Text.AlignHCenter
            }
            background: Rectangle { radius: 6; color: Live.red; opacity: parent.enabled ? 1 : 0.4 }
            padding: 10
        }
    }
}
