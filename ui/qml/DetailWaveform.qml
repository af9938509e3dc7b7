import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// The waveform block of the detail screen: the player bar with its controls, or in trim
// mode the range bar with the trim controls. The bars come from the view-model.
ColumnLayout {
    id: root
    property var vm
    readonly property var player: vm.player
    spacing: 8

    Item {
        id: bar
        objectName: root.player.inTrimMode ? "trimBar" : "waveformBar"
        Layout.fillWidth: true
        implicitHeight: 64
        height: 64

        Rectangle { anchors.fill: parent; radius: 6; color: Live.quaternary; opacity: 0.6 }
        // Mute bands: upper half the microphone, lower half the other side.
        Repeater {
            id: bandRepeater
            model: root.player.bands
            delegate: Rectangle {
                required property bool speaker
                required property bool meet
                required property real startFraction
                required property real endFraction
                required property string help
                x: bar.width * startFraction
                y: speaker ? bar.height / 2 : 0
                width: Math.max(bar.width * (endFraction - startFraction), 1)
                height: bar.height / 2
                color: Qt.rgba(0.5, 0.5, 0.5, meet ? 0.25 : 0.5)
                ToolTip.text: help
                ToolTip.visible: !root.player.inTrimMode && bandHover.hovered
                HoverHandler { id: bandHover; enabled: !root.player.inTrimMode }
                Accessible.name: help
            }
        }
        Canvas {
            id: canvas
            anchors.fill: parent
            property var bars: []
            property bool placeholder: root.player.peakCount === 0
            function refresh() {
                bars = root.vm.waveformBars(width, height)
                requestPaint()
            }
            onWidthChanged: refresh()
            onHeightChanged: refresh()
            Component.onCompleted: refresh()
            onPaint: {
                var ctx = getContext("2d")
                ctx.reset()
                var grey = root.player.inTrimMode ? 0.35 : 0.4
                for (var i = 0; i < bars.length; ++i) {
                    var b = bars[i]
                    if (placeholder) ctx.fillStyle = Qt.rgba(0.541, 0.541, 0.557, 0.18)
                    else ctx.fillStyle = b[4] ? Live.blue : Qt.rgba(0.541, 0.541, 0.557, grey)
                    var r = Math.min(b[2] / 2, b[3] / 2)
                    ctx.beginPath()
                    ctx.roundedRect(b[0], b[1], b[2], b[3], r, r)
                    ctx.fill()
                }
            }
            Connections {
                target: root.player
                function onChanged() { canvas.refresh() }
            }
        }
        // Trim shades and handles.
        readonly property var handles: root.player.inTrimMode ? root.vm.trimHandles(width) : [0, width]
        Rectangle { visible: root.player.inTrimMode; x: 0; width: Math.max(bar.handles[0], 0); height: parent.height; color: Qt.rgba(0, 0, 0, 0.4) }
        Rectangle {
            visible: root.player.inTrimMode
            x: bar.handles[1]
            width: Math.max(bar.width - bar.handles[1], 0)
            height: parent.height
            color: Qt.rgba(0, 0, 0, 0.4)
        }
        // Playhead.
        Rectangle {
            objectName: "playhead"
            width: 2
            height: parent.height
            color: Live.blue
            x: bar.width * Math.max(0, Math.min(1, root.player.progress)) - 1
        }
        Repeater {
            model: root.player.inTrimMode ? 2 : 0
            delegate: Rectangle {
                required property int index
                objectName: index === 0 ? "trimStartHandle" : "trimEndHandle"
                x: bar.handles[index] - 5
                width: 10
                height: bar.height
                radius: 3
                color: Live.blue
                border.color: Qt.rgba(1, 1, 1, 0.85)
                border.width: 1.5
            }
        }
        MouseArea {
            anchors.fill: parent
            property real pressX: 0
            onPressed: (mouse) => {
                pressX = mouse.x
                if (root.player.inTrimMode) root.vm.dragTrim(pressX, mouse.x, width)
                else root.vm.seekFraction(Math.max(0, Math.min(1, mouse.x / width)))
            }
            onPositionChanged: (mouse) => {
                if (root.player.inTrimMode) root.vm.dragTrim(pressX, mouse.x, width)
                else root.vm.seekFraction(Math.max(0, Math.min(1, mouse.x / width)))
            }
            onReleased: if (root.player.inTrimMode) root.vm.endTrimDrag()
        }
    }

    // Playback controls.
    RowLayout {
        visible: !root.player.inTrimMode
        Layout.fillWidth: true
        spacing: 12
        IconButton {
            objectName: "playButton"
            size: 36
            fontSize: 26
            symbol: root.player.isPlaying ? "⏸" : "▶"
            symbolColor: Live.blue
            text: root.player.isPlaying ? "一時停止" : "再生"
            ToolTip.text: root.player.isPlaying ? "一時停止（スペース）" : "再生（スペース）"
            ToolTip.visible: hovered
            onClicked: root.vm.playPause()
        }
        Text { text: root.player.elapsedText; font.pixelSize: 11; font.family: "monospace"; color: Live.secondary }
        Slider {
            objectName: "positionSlider"
            Layout.fillWidth: true
            from: 0
            to: Math.max(root.player.duration, 0.01)
            value: root.player.currentTime
            onMoved: root.vm.seekTo(value)
        }
        Text { objectName: "playerDuration"; text: root.player.durationText; font.pixelSize: 11; font.family: "monospace"; color: Live.secondary }
    }

    // Trim controls.
    RowLayout {
        visible: root.player.inTrimMode
        Layout.fillWidth: true
        spacing: 12
        IconButton {
            objectName: "playSelectionButton"
            size: 32
            fontSize: 22
            symbol: root.player.isPlaying ? "⏸" : "▶"
            symbolColor: Live.blue
            text: root.player.isPlaying ? "一時停止" : "選択範囲を再生"
            ToolTip.text: "選択範囲だけを再生します（スペース）"
            ToolTip.visible: hovered
            onClicked: root.vm.playSelection()
        }
        Text {
            objectName: "trimRange"
            text: "✂ " + root.player.trimRangeText
            font.pixelSize: 11
            font.family: "monospace"
            color: Live.secondary
        }
        Item { Layout.fillWidth: true }
        Button { text: "キャンセル"; onClicked: root.vm.leaveTrim() }
        Button {
            objectName: "confirmTrimButton"
            text: "✂ トリムを確定"
            highlighted: true
            enabled: root.player.trimConfirmEnabled
            onClicked: root.vm.askTrim()
        }
    }
    Text {
        visible: bandRepeater.count > 0
        Layout.fillWidth: true
        text: "灰色の帯は録音を止めていた区間（上＝マイク・下＝相手の声／濃い＝手動・淡い＝Meet ミュート）"
        font.pixelSize: 10
        color: Live.tertiary
        wrapMode: Text.Wrap
    }

    Dialog {
        objectName: "trimConfirmation"
        title: "選択範囲でトリムしますか？"
        visible: root.player.showTrimConfirm
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 420
        modal: true
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "選択範囲外の音声は完全に削除されます。文字起こしと要約は、あとでもう一度作成し直す必要があります。"
        }
        footer: DialogButtonBox {
            Button {
                text: "トリム"
                palette.buttonText: Live.red
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.vm.acceptTrim()
            }
            Button { text: "キャンセル"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onRejected: root.vm.rejectTrim()
    }
}
