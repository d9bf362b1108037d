#pragma once
// What the device library offers beyond its ten operations (dpcutil.h).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dpc/dpcutil.h"

namespace tarnwick::dpc {

// The state of the link to one device, as its accesses found it. An access is one
// library call on the device (DpcOpenData, DpcWaitForTransaction, DpcGetReg,
// DpcPutReg); a read or a write of the program stops at its first failed call, so
// each failed register access counts once. A transfer that succeeds (DpcGetReg,
// DpcPutReg) is a success and ends the count. Times are on the clock in force
// (platform/win/clock.h). The record outlives DpcInit (a Reset is no success) while
// the table gives the device the same uri.
struct LinkStatus {
  std::uint64_t failures = 0;  // failed accesses since the last success
  DpcErc lastError = ercNoError;
  std::string lastFailure;  // its reason, e.g. "connection refused (127.0.0.1:1)"
  std::optional<std::chrono::nanoseconds> lastFailureAt;  // none: never failed
  std::optional<std::chrono::nanoseconds> lastSuccessAt;  // none: never succeeded
};

// One operation of the program (the start-up push, a Reset, a commit, a switch): from
// the start of the outermost scope to its end, the time its accesses spend in the
// backends (waiting for connects and replies) adds up. Once it reaches
// kOperationBudget, every further access of the operation fails at once with
// ercTooSlow and the reason "answers too slowly: N ms per read", so that a board that
// answers each read just within its deadline cannot hold the program for long. Scopes
// nest: an inner one belongs to the operation under way. The next operation starts
// with the whole budget. Accesses outside any scope have only their own deadlines.
inline constexpr std::chrono::milliseconds kOperationBudget{3000};

class OperationScope {
 public:
  OperationScope();
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

// The link of a device in the table last read; nullopt for any other name.
std::optional<LinkStatus> linkStatus(std::string_view deviceName);

// The file-name-safe name a panel locks for a tcp or udp device of the table:
// "tcp-127.0.0.1-1234-0x0", from the scheme, the numeric address the host resolves to
// (looked up without sending anything to the board, bounded in time), the port and the
// base. Empty for sim: and serial: devices (a serial line is opened exclusively), for
// unknown names and for a host that does not resolve.
std::string boardLockKey(std::string_view deviceName);

// A short text for an error code, for a failure that has no reason of its own.
std::string errorText(DpcErc erc);

// What the device window's Test does, for any uri: a backend of its own (the library
// knows only the table it read last), then open, wait, read register 30 and close.
// Returns within the backend's deadlines. A sim: device's board is the one of that
// name, so the read is journaled.
struct ProbeResult {
  bool ok = false;
  std::uint8_t value = 0;
  std::string text;  // for the operator: the value, or the step that failed and why
};
ProbeResult probeDevice(std::string_view name, std::string_view uri);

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
