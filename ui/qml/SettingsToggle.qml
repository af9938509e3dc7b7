import QtQuick
import QtQuick.Layouts
import "SettingsParts.js" as P

// A setting's switch: its title, a description in the caption font and an optional note on
// the left, the switch on the right.
Item {
    id: toggle
    property string title: ""
    property string description: ""
    property string note: ""
    property bool checked: false
    signal toggled(bool value)
    Layout.fillWidth: true
    implicitWidth: 320
    implicitHeight: Math.max(labels.implicitHeight, knobTrack.height)

    ColumnLayout {
        id: labels
        anchors.left: parent.left
        anchors.right: knobTrack.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text { text: toggle.title; font.pixelSize: P.body; color: "#1C1C1E"; Layout.fillWidth: true; wrapMode: Text.WordWrap }
        Text {
            visible: toggle.description !== ""
            text: toggle.description
            font.pixelSize: P.caption
            color: P.secondary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Text {
            visible: toggle.note !== ""
            text: toggle.note
            font.pixelSize: P.caption2
            color: P.tertiary
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
    // The switch: a blue track when on, the knob at the end.
    Rectangle {
        id: knobTrack
        objectName: "switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 20
        radius: 10
        opacity: toggle.enabled ? 1 : 0.45
        color: toggle.checked ? P.blue : Qt.rgba(0, 0, 0, 0.18)
        Accessible.role: Accessible.CheckBox
        Accessible.name: toggle.title
        Accessible.checked: toggle.checked
        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: toggle.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.12)
        }
        TapHandler { enabled: toggle.enabled; onTapped: toggle.toggled(!toggle.checked) }
    }
}
