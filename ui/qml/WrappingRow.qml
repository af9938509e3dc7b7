import QtQuick
import QtQuick.Layouts

// A row for a layout that continues on the next line where the layout gives it less than its
// width. Its widths for the layout are read from the items themselves: those of the flow
// follow the width it was last given, and would narrow the row each time it wrapped.
Flow {
    id: row
    Layout.fillWidth: true
    // The width of the one line.
    Layout.preferredWidth: {
        var total = 0, shown = 0
        for (var i = 0; i < children.length; ++i) {
            if (!children[i].visible) continue
            total += children[i].implicitWidth
            ++shown
        }
        return Math.ceil(total + Math.max(0, shown - 1) * spacing)
    }
    // The widest item, below which the row cannot wrap.
    Layout.minimumWidth: {
        var widest = 0
        for (var i = 0; i < children.length; ++i)
            if (children[i].visible) widest = Math.max(widest, children[i].implicitWidth)
        return Math.ceil(widest)
    }
}
