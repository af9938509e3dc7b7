import QtQuick

// A status badge drawn from a view-model's badge map (text, tone, size, showsProgress); an
// empty map draws nothing.
StatusBadge {
    property var badge: ({})
    text: badge && badge.text ? badge.text : ""
    tone: badge && badge.tone ? badge.tone : "neutral"
    size: badge && badge.size ? badge.size : "regular"
    showsProgress: badge && badge.showsProgress ? true : false
}
