#pragma once
// The "DPComm" device-selection window: lists the table's devices and makes the one
// the operator picks the default. Object names for driving it: "deviceList" (a
// QListWidget, one row per device in table order), "statusLabel", "okButton",
// "cancelButton".
namespace tarnwick::dpc {

enum class SelectionOutcome {
  Cancelled,   // nothing changed
  Saved,       // the table file now names the chosen default
  Unreadable,  // the table file could not be read; it was left alone
  NotSaved,    // a save failed and the operator then cancelled
};

// Modal; needs a running QApplication on the calling thread.
SelectionOutcome runSelectionWindow();

}  // namespace tarnwick::dpc
