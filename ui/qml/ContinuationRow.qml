import QtQuick
import QtQuick.Layouts
import "LiveParts.js" as Live

// The offer to treat the recording as the previous one's continuation; the texts wrap in the
// width the buttons leave.
Item {
    id: root
    property var controls
    visible: controls.hasContinuation
    implicitHeight: visible ? Math.max(texts.implicitHeight, actions.implicitHeight) : 0
    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: actions.left
        anchors.rightMargin: 4
        spacing: 2
        Text {
            width: parent.width
            text: Live.glyph("arrow.triangle.merge") + " " + root.controls.continuationTitle
            font.pixelSize: 10
            color: Live.orange
            wrapMode: Text.Wrap
        }
        Text {
            visible: root.controls.continuationSubtitle !== ""
            width: parent.width
            text: root.controls.continuationSubtitle
            font.pixelSize: 10
            color: Live.secondary
            wrapMode: Text.Wrap
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Repeater {
            model: root.controls.continuationActions
            delegate: LinkText {
                required property string modelData
                required property int index
                text: modelData
                onClicked: root.controls.chooseContinuationAction(index)
            }
        }
    }
}
