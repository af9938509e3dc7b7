.pragma library

// A name with hyphens or dots (parakeet-ja, teams-for-linux, tmp.27E04jALws) stays on one
// line, so that a long path wraps only after its slashes, never inside a file or folder name:
// the line breaker takes a hyphen, and a dot before a digit, for a place to break.
function keepNamesWhole(text) {
    return text.replace(/([A-Za-z0-9])([-.])(?=[A-Za-z0-9])/g, "$1$2\u2060")
}
