import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The glossary editor in a window of its own, as the settings card "単語帳" holds it.
// Binds to `glossary` (GlossaryManagementViewModel).
Rectangle {
    id: window
    width: 460
    height: 560
    color: palette.window
    Flickable {
        anchors.fill: parent
        contentHeight: card.implicitHeight + 40
        clip: true
        Rectangle {
            id: card
            x: 20; y: 20
            width: parent.width - 40
            implicitHeight: column.implicitHeight + 28
            radius: 10
            color: palette.base
            border.color: Qt.rgba(0, 0, 0, 0.08)
            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Text { text: "単語帳"; font.pixelSize: 13; font.weight: Font.DemiBold; color: palette.windowText }
                GlossaryEditor { vm: glossary; Layout.fillWidth: true }
            }
        }
    }
}
