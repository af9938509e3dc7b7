import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "Palette.js" as Palette

// The calendar-write consent, shown as a sheet while the store needs it. Binds to `sheet`
// (WorklogConsentSheetModel).
Popup {
    id: popup
    property var sheet
    objectName: "consentSheet"
    visible: sheet.isPresented
    modal: true
    width: 420
    padding: 20
    closePolicy: sheet.isConsenting ? Popup.NoAutoClose : Popup.CloseOnEscape
    onClosed: if (sheet.isPresented) sheet.dismissed()

    ColumnLayout {
        width: parent.width
        spacing: 14
        focus: true
        Keys.onReturnPressed: if (!popup.sheet.isConsenting) popup.sheet.grant()
        Text {
            text: Palette.glyph("calendar.badge.clock") + " カレンダーへの書き込み"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: palette.windowText
        }
        Text {
            Layout.fillWidth: true
            text: "工数をカレンダーに登録するには、Google カレンダーへの書き込みを許可してください。登録する予定は非公開・空き時間で入るため、ほかの人には中身が見えません。"
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            color: palette.windowText
        }
        Text {
            visible: popup.sheet.showsDenial
            Layout.fillWidth: true
            text: "書き込みが許可されませんでした。Google の画面でカレンダーの項目にチェックを入れて許可してください。"
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            color: Palette.warning
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            BusyIndicator { visible: popup.sheet.isConsenting; running: visible; implicitWidth: 18; implicitHeight: 18 }
            Button { text: "閉じる"; enabled: !popup.sheet.isConsenting; onClicked: popup.sheet.close() }
            ProminentButton {
                text: "Google で許可…"
                enabled: !popup.sheet.isConsenting
                onClicked: popup.sheet.grant()
            }
        }
    }
}
