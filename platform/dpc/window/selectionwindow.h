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
//     "schemeCombo"       QComboBox: "sim:", "tcp://", "udp://", "serial:"; picking one
//                         puts its template into uriEdit unless the uri already has
//                         that scheme
//     "uriEdit"           QLineEdit: the whole uri
//     "uriHelpLabel"      QLabel: the syntax of the chosen scheme
//     "problemLabel"      QLabel: why the entry was refused
//     "editorOkButton", "editorCancelButton"  QPushButton
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dpc/library.h"

namespace tarnwick::dpc {

// Modal, owned by no window; NoWindow without a QApplication on the calling thread.
SelectionOutcome runSelectionWindow();

// Makes DvmgStartConfigureDevices show this window; the program calls it at start-up.
void installSelectionWindow();

// Why a device's uri cannot be used; empty for a usable one. Opens nothing: the file of
// a sim: journal=PATH is looked at, not created (a folder that is missing or not
// writable is refused; opening it can still fail later, and the access then says so).
std::string deviceUriProblem(std::string_view uri);

// What Test does: a backend of its own for the uri (the library knows only the table it
// read last), then open, wait, read register 30 and close. Returns within the backend's
// deadlines. A sim: device's board is the one of that name, so the read is journaled.
struct ProbeResult {
  bool ok = false;
  std::uint8_t value = 0;
  std::string text;  // for the operator: the value, or the step that failed and why
};
ProbeResult probeDevice(std::string_view name, std::string_view uri);

}  // namespace tarnwick::dpc
