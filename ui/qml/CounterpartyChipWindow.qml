import QtQuick

// The counterparty chip on a plain background, as the detail screen's header shows it.
Rectangle {
    id: root
    required property var chip
    color: palette.window
    CounterpartyChip {
        x: 16
        y: 16
        chip: root.chip
    }
}
