.pragma library

// The colour roles of the button looks.
function color(role, opacity) {
    var a = opacity === undefined ? 1 : opacity
    switch (role) {
    case "blue": return Qt.rgba(0, 0.478, 1, a)
    case "primary": return Qt.rgba(0.11, 0.11, 0.118, a)
    case "secondary": return Qt.rgba(0.541, 0.541, 0.557, a)
    case "white": return Qt.rgba(1, 1, 1, a)
    default: return "transparent"
    }
}

function tone(name) {
    switch (name) {
    case "info": return Qt.rgba(0, 0.478, 1, 1)
    case "active": return Qt.rgba(0.204, 0.78, 0.349, 1)
    case "warning": return Qt.rgba(1, 0.584, 0, 1)
    case "danger": return Qt.rgba(1, 0.231, 0.188, 1)
    default: return Qt.rgba(0.541, 0.541, 0.557, 1)
    }
}
