import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "LiveParts.js" as Live

// Markdown blocks of an AI result, one view per block. `items` comes from the view-model.
ColumnLayout {
    id: root
    property var items: []
    spacing: 8

    function pixelSize(font) {
        return font === "title3Bold" ? 17 : font === "headline" ? 15 : font === "subheadlineSemibold" ? 13
             : font === "captionMonospaced" ? 11 : 13
    }
    function weight(font) {
        return font === "title3Bold" ? Font.Bold : font === "callout" || font === "captionMonospaced" ? Font.Normal : Font.DemiBold
    }

    Repeater {
        model: root.items
        delegate: Loader {
            required property var modelData
            Layout.fillWidth: true
            sourceComponent: modelData.kind === "rule" ? rule
                           : modelData.kind === "table" || modelData.kind === "code" ? boxed
                           : modelData.kind === "bullet" || modelData.kind === "ordered" ? listItem
                           : modelData.kind === "quote" ? quote : inline
            onLoaded: item.block = modelData
        }
    }

    Component {
        id: inline
        TextEdit {
            property var block: ({})
            width: parent ? parent.width : implicitWidth
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.RichText
            text: block.text || ""
            wrapMode: TextEdit.Wrap
            topPadding: block.topPadding || 0
            font.pixelSize: root.pixelSize(block.font)
            font.weight: root.weight(block.font)
            color: palette.windowText
        }
    }
    Component {
        id: listItem
        RowLayout {
            id: listRow
            property var block: ({})
            width: parent ? parent.width : implicitWidth
            spacing: 6
            Item { implicitWidth: listRow.block.indent || 0 }
            Text {
                text: listRow.block.marker || ""
                color: Live.secondary
                font.pixelSize: 14
                font.family: listRow.block.kind === "ordered" ? "monospace" : ""
                Layout.alignment: Qt.AlignBaseline
            }
            TextEdit {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBaseline
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                text: listRow.block.text || ""
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                color: palette.windowText
            }
        }
    }
    Component {
        id: quote
        RowLayout {
            id: quoteRow
            property var block: ({})
            width: parent ? parent.width : implicitWidth
            spacing: 8
            Rectangle { implicitWidth: 3; Layout.fillHeight: true; color: Qt.rgba(0.54, 0.54, 0.56, 0.4) }
            TextEdit {
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.RichText
                text: quoteRow.block.text || ""
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                color: Live.secondary
            }
        }
    }
    Component {
        id: boxed
        Rectangle {
            id: box
            property var block: ({})
            width: parent ? parent.width : implicitWidth
            radius: 6
            color: Qt.rgba(0.54, 0.54, 0.56, 0.08)
            implicitHeight: boxText.implicitHeight + 16
            TextEdit {
                id: boxText
                anchors.fill: parent
                anchors.margins: 8
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                text: box.block.text || ""
                font.family: "monospace"
                font.pixelSize: 11
                color: palette.windowText
            }
        }
    }
    Component {
        id: rule
        Rectangle { property var block; width: parent ? parent.width : 0; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.12) }
    }
}
