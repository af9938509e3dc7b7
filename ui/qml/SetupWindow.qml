import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The first-run setup: the current step's title above the navigation bar with the back
// button, the step dots and the primary button. Binds to `setup` (SetupWindowModel).
Rectangle {
    id: root
    width: 640
    height: 520
    color: palette.window

    readonly property color blue: "#007AFF"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                objectName: "stepTitle"
                x: 24
                y: 24
                text: setup.title
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: palette.windowText
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0, 0, 0, 0.12) }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            Button {
                visible: setup.backVisible
                text: "戻る"
                onClicked: setup.goBack()
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 6
                Repeater {
                    model: setup.stepCount
                    Rectangle {
                        width: 6
                        height: 6
                        radius: 3
                        color: index === setup.step ? root.blue : Qt.rgba(0, 0, 0, 0.1)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "primaryButton"
                text: setup.primaryTitle
                highlighted: true
                onClicked: setup.advance()
            }
        }
    }
    Shortcut { sequences: ["Return", "Enter"]; onActivated: setup.advance() }
}
