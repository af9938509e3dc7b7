import QtQuick
import "ButtonColors.js" as Colors

// The capsule label of a state: text in its tone on a capsule of the same tone, with a
// spinner before the text while work runs. "regular" or "compact" size.
Rectangle {
    id: badge
    property string text: ""
    property string tone: "neutral"
    property string size: "compact"
    property bool showsProgress: false
    readonly property bool regular: size === "regular"
    visible: text !== ""
    radius: height / 2
    implicitHeight: row.implicitHeight + (regular ? 4 : 2)
    implicitWidth: row.implicitWidth + (regular ? 14 : 10)
    color: Qt.rgba(Colors.tone(tone).r, Colors.tone(tone).g, Colors.tone(tone).b, 0.18)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        WorkSpinner {
            visible: badge.showsProgress
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: badge.regular ? 10 : 9
            implicitHeight: implicitWidth
            color: Colors.tone(badge.tone)
        }
        Text {
            text: badge.text
            font.pixelSize: badge.regular ? 11 : 10
            font.weight: badge.regular ? Font.DemiBold : Font.Medium
            color: Colors.tone(badge.tone)
            Accessible.ignored: true
        }
    }
}
