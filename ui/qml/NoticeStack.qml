import QtQuick
import QtQuick.Layouts

// The recorder's notices, one row each: the kind's symbol and the message, then one link
// button per action. `notices` are maps of kind, symbol, message, color and actions (button
// titles); a button reports its notice's kind and its own position.
ColumnLayout {
    id: stack
    property var notices: []
    // "banner" rows are padded on a tinted rounded background; "panel" rows are plain.
    property string placement: "banner"
    property var symbolOf: function(name) { return "•" }
    property var colorOf: function(name) { return palette.windowText }
    signal actionClicked(int kind, int index)

    readonly property bool banner: placement === "banner"
    visible: notices.length > 0
    spacing: banner ? 8 : 4

    Repeater {
        model: stack.notices
        delegate: Item {
            id: row
            required property var modelData
            Layout.fillWidth: true
            implicitHeight: line.implicitHeight + (stack.banner ? 20 : 0)
            Accessible.role: Accessible.StaticText
            Accessible.name: modelData.message

            // The severity's colour at 10 %.
            Rectangle {
                visible: stack.banner
                anchors.fill: parent
                radius: 8
                color: stack.colorOf(row.modelData.color)
                opacity: 0.1
            }

            RowLayout {
                id: line
                anchors.fill: parent
                anchors.margins: stack.banner ? 10 : 0
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    wrapMode: Text.Wrap
                    font.pixelSize: stack.banner ? 11 : 10
                    color: stack.colorOf(row.modelData.color)
                    text: stack.symbolOf(row.modelData.symbol) + " " + row.modelData.message
                }
                Item { Layout.minimumWidth: 4 }
                Repeater {
                    model: row.modelData.actions
                    delegate: LinkButton {
                        required property var modelData
                        required property int index
                        objectName: "noticeAction"
                        Layout.alignment: Qt.AlignTop
                        text: modelData
                        fontSize: stack.banner ? 11 : 10
                        onClicked: stack.actionClicked(row.modelData.kind, index)
                    }
                }
            }
        }
    }
}
