import QtQuick

// A text button of the HUD rows: white semibold on a capsule of white at 18 %.
Rectangle {
    id: button
    property string title: ""
    property bool compact: false
    property bool acts: true
    signal activated()
    implicitWidth: label.implicitWidth + (compact ? 16 : 20)
    implicitHeight: label.implicitHeight + (compact ? 6 : 10)
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Qt.rgba(1, 1, 1, 0.18)
    opacity: acts ? 1 : 0.4
    Text {
        id: label
        anchors.centerIn: parent
        text: button.title
        color: "white"
        font.pixelSize: button.compact ? 12 : 13
        font.weight: Font.DemiBold
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.acts
        onClicked: button.activated()
    }
}
