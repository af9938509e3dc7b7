.pragma library

// Text sizes and colours of the settings screen, the cleanup sheet and the setup window.
var body = 13
var headline = 13
var caption = 11
var caption2 = 10
var title2 = 22
var title3 = 17
var blue = "#007AFF"
var teal = "#30B0C7"
var orange = "#FF9500"
var green = "#34C759"
var red = "#FF3B30"
var secondary = "#6E6E73"
var tertiary = "#A1A1A6"
