#pragma once
// The "DPComm" device window: where the operator lists, adds, edits, removes and tests
// the boards of the device table and picks the default. Edits are staged; "OK" saves
// them all at once through the table writer (comments and ignored lines stay), "Cancel",
// Esc and the title bar's close leave the file alone. A save that fails keeps the window
// open with the edits.
//
// Object names, for tests and scripts:
//   the window, a QDialog titled "DPComm":  "dpcommWindow"
//     "statusLabel"       QLabel: the table's path, and why a change or save was refused
//     "deviceList"        QListWidget: one row per device in table order; the row's
//                         Qt::UserRole is the device name, the default row is marked
//     "addButton", "editButton", "removeButton", "setDefaultButton" ("Set as Default"),
//     "testButton" ("Test")  QPushButton
//     "testLabel"         QLabel: the last Test's value, or why it failed
//     "okButton", "cancelButton"  QPushButton
//   the device editor that Add and Edit open, a QDialog:  "deviceEditor"
//     "nameEdit"          QLineEdit
//     "schemeCombo"       QComboBox: the registry's schemes (backend.h); picking one
//                         puts its example into uriEdit unless the uri has that scheme
//     "uriEdit"           QLineEdit: the whole uri
//     "uriHelpLabel"      QLabel: the syntax of the chosen scheme
//     "problemLabel"      QLabel: why the entry was refused
//     "editorOkButton", "editorCancelButton"  QPushButton
#include <string>
#include <string_view>

#include "platform/dpc/library.h"

namespace tarnwick::dpc {

// Modal, owned by no window; NoWindow without a QApplication on the calling thread.
SelectionOutcome runSelectionWindow();

// Makes DvmgStartConfigureDevices show this window; the program calls it at start-up.
void installSelectionWindow();

}  // namespace tarnwick::dpc
