import QtQuick
import "HudParts.js" as Hud

// The continuation verdict is still open; the choice is made in the menu-bar panel.
Rectangle {
    implicitWidth: badgeText.implicitWidth + 12
    implicitHeight: 18
    radius: 9
    color: Qt.rgba(1, 0.58, 0, 0.25)
    Text {
        id: badgeText
        anchors.centerIn: parent
        text: "続き判定: 確認待ち"
        color: Hud.orange
        font.pixelSize: 11
    }
    HoverHandler { id: badgeHover }
    HoverHint {
        objectName: "continuationBadgeHint"
        shown: badgeHover.hovered
        text: "前回の録音の続きか確認待ちです。クリックでメニューを開いて選ぶ"
    }
    TapHandler { onTapped: hud.openMenuBarPanel() }
}
