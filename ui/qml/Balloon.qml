import QtQuick

// The first-run balloon under the tray icon: a blue bubble with a pointer at its top.
Item {
    id: root
    implicitWidth: bubble.width + 24
    implicitHeight: pointer.height + bubble.height - 1 + 24
    width: implicitWidth
    height: implicitHeight
    readonly property color blue: "#007AFF"

    Column {
        x: 12
        y: 12
        spacing: -1
        Canvas {
            id: pointer
            width: 20
            height: 10
            anchors.horizontalCenter: parent.horizontalCenter
            onPaint: {
                var ctx = getContext("2d")
                ctx.fillStyle = root.blue
                ctx.beginPath()
                ctx.moveTo(width / 2, 0)
                ctx.lineTo(width, height)
                ctx.lineTo(0, height)
                ctx.closePath()
                ctx.fill()
            }
        }
        Rectangle {
            id: bubble
            width: label.implicitWidth + 28
            height: label.implicitHeight + 20
            radius: 10
            color: root.blue
            Text {
                id: label
                anchors.centerIn: parent
                text: "ここに常駐しています。\nアイコンをクリックするとメニューが開き、録音を開始できます。"
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
