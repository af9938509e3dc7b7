import QtQuick

// The recording card on the panel's background, at the panel's width.
Rectangle {
    width: 324
    height: card.implicitHeight + 24
    color: palette.window
    RecordingCard { id: card; x: 12; y: 12; width: 300 }
}
