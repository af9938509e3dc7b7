.pragma library

// The live screens' symbols as glyphs the desktop's fonts carry, and their colours.
function glyph(name) {
    var map = {
        "mic.fill": "◉", "mic.slash.fill": "⊘", "speaker.wave.2.fill": "◀", "speaker.slash.fill": "⊗",
        "stop.fill": "■", "timer": "◷", "calendar": "▦", "video.fill": "▶", "waveform": "〰",
        "pencil": "✎", "text.bubble": "❝", "arrow.down": "↓", "doc.on.doc": "❐", "checkmark": "✓",
        "xmark": "✕", "plus.circle": "⊕", "checkmark.circle.fill": "✔", "text.book.closed": "▤",
        "bubble.left.and.text.bubble.right": "❝", "doc.text": "▤", "chevron.right": "›",
        "arrow.triangle.merge": "⤙", "exclamationmark.triangle": "▲", "mic.slash": "✕",
        "speaker.slash": "✕", "externaldrive.badge.exclamationmark": "!", "moon.zzz": "☾",
        "stop.circle": "■", "link": "∞", "internaldrive": "▭", "bell.slash": "✕",
        "person.crop.circle.badge.exclamationmark": "!"
    }
    return map[name] !== undefined ? map[name] : "•"
}

var red = "#FF3B30"
var orange = "#FF9500"
var blue = "#007AFF"
var teal = "#30B0C7"
var green = "#34C759"
var gray = "#8E8E93"
var secondary = "#8A8A8E"
var tertiary = "#B0B0B5"
var quaternary = "#E3E3E8"

function color(name) {
    return name === "blue" ? blue : name === "teal" ? teal : name === "orange" ? orange : name === "red" ? red
         : name === "green" ? green : name === "secondary" ? secondary : gray
}
