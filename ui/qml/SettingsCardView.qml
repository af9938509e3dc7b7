import QtQuick
import QtQuick.Layouts
import "SettingsParts.js" as P

// The frame of a settings card: the title above the content on a light rounded panel.
ColumnLayout {
    id: card
    property string title: ""
    default property alias content: inner.data
    spacing: 8
    Layout.fillWidth: true
    Text { text: card.title; font.pixelSize: P.headline; font.weight: Font.DemiBold; color: "#1C1C1E" }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 28
        radius: 10
        color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
        ColumnLayout {
            id: inner
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10
        }
    }
}
