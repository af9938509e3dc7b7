.pragma library

// The HUD's symbols as glyphs the desktop's fonts carry.
function glyph(name) {
    var map = {
        "mic.fill": "◉", "mic.slash.fill": "⊘", "speaker.wave.2.fill": "◀", "speaker.slash.fill": "⊗",
        "stop.fill": "■", "timer": "◷", "calendar": "▦", "calendar.badge.clock": "◷", "video.fill": "▶",
        "waveform": "〰"
    }
    return map[name] !== undefined ? map[name] : "•"
}

var red = "#FF3B30"
var orange = "#FF9500"
var blue = "#0A84FF"
