#pragma once
// What the device library offers beyond its ten operations (dpcutil.h).
namespace tarnwick::dpc {

// What the device window (platform/dpc/window) reports when it closes.
enum class SelectionOutcome {
  Cancelled,   // nothing changed
  Saved,       // the table file holds the operator's edits
  Unreadable,  // the table file could not be read; it was left alone
  NotSaved,    // a save failed and the operator then cancelled
  NoWindow,    // no window can be shown here (no QApplication, or not its thread)
};

// DvmgStartConfigureDevices shows the window through this hook, so that the library
// itself needs no widgets. The program installs it at start-up; without one the
// operation fails with ercNoWindow. nullptr removes it.
using SelectionWindowHook = SelectionOutcome (*)();
void setSelectionWindowHook(SelectionWindowHook hook);

}  // namespace tarnwick::dpc
