import QtQuick
import QtQuick.Layouts
import "LiveParts.js" as Live

// The meet-leave countdown with "録音を続ける". Binds to `controls` (RecordingControlsModel).
// The text wraps in the width the link leaves.
Item {
    id: root
    property var controls
    visible: controls.hasCountdown
    implicitHeight: visible ? Math.max(label.implicitHeight, keep.implicitHeight) : 0
    Text {
        id: label
        anchors.left: parent.left
        anchors.right: keep.left
        anchors.rightMargin: 4
        text: Live.glyph("timer") + " " + root.controls.countdownText
        font.pixelSize: 10
        color: Live.orange
        wrapMode: Text.Wrap
    }
    LinkText {
        id: keep
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "録音を続ける"
        onClicked: root.controls.keepRecording()
    }
}
