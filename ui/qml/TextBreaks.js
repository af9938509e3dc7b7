.pragma library

// A hyphenated name (parakeet-ja, teams-for-linux) stays on one line, so that a long path
// wraps only after its slashes, never inside a file name.
function keepNamesWhole(text) {
    return text.replace(/([A-Za-z0-9])-(?=[A-Za-z0-9])/g, "$1-\u2060")
}
