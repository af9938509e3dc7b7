.pragma library

// The shared colour constants of every screen, each a system colour with a fixed opacity.
// A library script is evaluated once per engine, so each constant is made once.
var accent = Qt.rgba(0, 0.478, 1, 1)                 // tints, links, chips, captions
var recordingRed = Qt.rgba(1, 0.231, 0.188, 1)       // the recording dot, failure lines
var warning = Qt.rgba(1, 0.584, 0, 1)                // notices, countdowns, badges
var failure = Qt.rgba(1, 0.231, 0.188, 1)            // failure states
var success = Qt.rgba(0.204, 0.78, 0.349, 1)         // success states, the level meter
var selectedChipFill = Qt.rgba(0, 0.478, 1, 0.18)
var hoverFill = Qt.rgba(0.11, 0.11, 0.118, 0.07)
var detailWhite = Qt.rgba(1, 1, 1, 1)
var detailShade = Qt.rgba(0, 0, 0, 0.4)
var microphone = Qt.rgba(0, 0.478, 1, 1)
var systemAudio = Qt.rgba(0.188, 0.69, 0.78, 1)
var meterGray = Qt.rgba(0.557, 0.557, 0.576, 1)
var meterTrack = Qt.rgba(0.11, 0.11, 0.118, 0.08)
var meterTrackStrong = Qt.rgba(0.11, 0.11, 0.118, 0.16)
var overlayBlack = Qt.rgba(0, 0, 0, 1)
var notchGrey = Qt.rgba(0.16, 0.16, 0.16, 1)
var overlayText = Qt.rgba(1, 1, 1, 1)
var overlaySecondary = Qt.rgba(1, 1, 1, 0.7)
var overlayTertiary = Qt.rgba(1, 1, 1, 0.5)
var overlayChipFill = Qt.rgba(1, 1, 1, 0.12)
var accentAlias = accent
var overlayChipHover = Qt.rgba(1, 1, 1, 0.18)

// The text styles the screens draw with.
var secondary = Qt.rgba(0.541, 0.541, 0.557, 1)
var tertiary = Qt.rgba(0.69, 0.69, 0.71, 1)

function withAlpha(colour, alpha) { return Qt.rgba(colour.r, colour.g, colour.b, alpha) }

// Symbols as glyphs the desktop's fonts carry.
function glyph(name) {
    var map = {
        "plus": "+", "magnifyingglass": "⌕", "xmark.circle.fill": "⊗", "pin.fill": "⚑", "pin": "⚑",
        "pencil": "✎", "trash": "⌫", "xmark": "✕", "sparkles": "✦", "exclamationmark.triangle.fill": "⚠",
        "info.circle": "ⓘ", "info.circle.fill": "ⓘ", "chevron.left": "‹", "chevron.right": "›",
        "mic": "◉", "square.on.square": "❐", "calendar": "▦", "calendar.badge.clock": "▦",
        "doc.text.magnifyingglass": "⌕", "exclamationmark.triangle": "⚠", "checkmark.circle": "✓"
    }
    return map[name] !== undefined ? map[name] : "•"
}
