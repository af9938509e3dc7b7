import QtQuick

// The work-log screen on its own. Binds to `worklog` (WorklogModeViewModel).
WorklogModeView {
    width: 760
    height: 620
    vm: worklog
}
