import QtQuick
import "SettingsParts.js" as P

// A segmented control: one segment per label, the selected one filled; -1 selects none.
Rectangle {
    id: picker
    property var labels: []
    property int currentIndex: -1
    signal activated(int index)
    implicitHeight: 24
    implicitWidth: segments.implicitWidth + 4
    radius: 6
    color: Qt.rgba(0, 0, 0, 0.06)
    border.color: Qt.rgba(0, 0, 0, 0.08)
    Row {
        id: segments
        anchors.centerIn: parent
        spacing: 0
        Repeater {
            model: picker.labels
            Rectangle {
                required property int index
                required property var modelData
                readonly property bool selected: index === picker.currentIndex
                width: Math.max(56, label.implicitWidth + 22)
                height: picker.height - 4
                radius: 5
                color: selected ? P.blue : "transparent"
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: parent.modelData
                    font.pixelSize: 12
                    font.weight: parent.selected ? Font.DemiBold : Font.Normal
                    color: parent.selected ? "white" : "#1C1C1E"
                }
                TapHandler { onTapped: picker.activated(parent.index) }
            }
        }
    }
}
