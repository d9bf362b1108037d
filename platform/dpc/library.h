#pragma once
// What the device library offers beyond its ten operations (dpcutil.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dpc/dpcutil.h"

namespace tarnwick::dpc {

// How long the panel lets a link stay idle before its idle check reads the board; a
// link's back-off after faults grows to this, so a board that comes back shows within
// one check.
inline constexpr std::chrono::milliseconds kIdleCheckInterval{2000};

// The state of the link to one device, as its accesses found it. An access is one
// library call on the device (DpcOpenData, DpcWaitForTransaction, DpcGetReg,
// DpcGetRegs, DpcPutReg); a read or a write of the program stops at its first failed
// call, so each failed register access counts once. A transfer that succeeds
// (DpcGetReg, DpcGetRegs, DpcPutReg) is a success and ends the count. Times are on the clock in
// force (platform/win/clock.h). The record outlives DpcInit (a Reset is no success) while the table
// gives the device the same uri.
struct LinkStatus {
  std::uint64_t failures = 0;  // failed accesses since the last success
  DpcErc lastError = ercNoError;
  std::string lastFailure;  // its reason, e.g. "connection refused (127.0.0.1:1)"
  std::optional<std::chrono::nanoseconds> lastFailureAt;  // none: never failed
  std::optional<std::chrono::nanoseconds> lastSuccessAt;  // none: never succeeded
  // How many times the transport made its link anew after it was lost: a TCP
  // connection opened after one was lost or closed by the board, a serial line reopened
  // after it failed, a UDP board that answers again after exchanges failed. The board
  // may have restarted in between. A Reset (DpcInit) is no loss.
  std::uint64_t linksRemade = 0;
  // The wall time the link last remade had been lost (when the loss was first seen).
  std::optional<std::chrono::system_clock::time_point> lostAt;
};

// One operation of the program (the start-up push, a Reset, a commit, a switch): from
// the start of the outermost scope to its end, the time by which each access's call
// into the backend (a connect, a reply) exceeds kReplyAllowance adds up. Once it
// reaches kOperationBudget, every further access of the operation fails at once with
// ercTooSlow and the reason "answers too slowly: N ms per read", so that a board that
// answers each read just within its deadline cannot hold the program for long, while
// one that answers each access within the allowance is never cut off, however long
// the operation. A batch read (DpcGetRegs) of N registers has N allowances. Scopes
// nest: an inner one belongs to the operation under way. The next operation starts
// with the whole budget. Accesses outside any scope have only their own deadlines.
inline constexpr std::chrono::milliseconds kOperationBudget{3000};
inline constexpr std::chrono::milliseconds kReplyAllowance{250};

class OperationScope {
 public:
  OperationScope();
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

// The link of a device in the table last read; nullopt for any other name.
std::optional<LinkStatus> linkStatus(std::string_view deviceName);

// What the panel's idle check compares, from the device's uri ("verify=all" or
// "verify=switches", the default): the switches of registers 29 and 30 only, or every
// register the panel writes. Switches for sim: and for anything unparsable.
enum class Verify { Switches, All };
Verify verifyOf(std::string_view uri);

// The name a panel locks so that one panel of this user drives a tcp or udp board of
// the table last read: the scheme, the numeric address the connection uses (the
// connected peer's, else the first the host resolves to, resolved without sending
// anything to the board and within 1 s), the port and the base, file-name safe, e.g.
// "tcp-127.0.0.1-1234-0x0" (an IPv6 address has '_' for ':'). Empty for sim:, for
// serial: (its open is exclusive), for an unknown name and when the host does not
// resolve.
std::string boardLockKey(std::string_view deviceName);

// A short text for an error code, for a failure that has no reason of its own.
std::string errorText(DpcErc erc);

// What the device window's Test does, for any uri: a backend of its own (the library
// knows only the table it read last), then open, wait, read register 30 and close.
// Returns within the backend's deadlines. A sim: device's board is the one of that
// name, so the read is journaled.
struct DeviceTestResult {
  bool ok = false;
  std::uint8_t value = 0;
  std::string text;  // for the operator: the value, or the step that failed and why
};
DeviceTestResult testDevice(std::string_view name, std::string_view uri);

// What tarnwick-devices --test adds for a device whose uri says verify=all: registers 0
// to 48 but 28 read back in one batch, on a backend of its own as testDevice. When
// every settings register (all of them but 29 and 30) reads the same byte, 0x00 or
// 0xFF, the board's data addresses do not read back and only its switches can be
// compared: readsBack is false and the text says so.
struct ReadBackResult {
  bool ok = false;         // every register was read
  bool readsBack = false;  // false: every settings register read one blank byte
  std::string text;        // for the operator
};
ReadBackResult readBackDevice(std::string_view name, std::string_view uri);
// The whole Test, as the device window and tarnwick-devices --test make it: testDevice,
// then, where it answered and the uri says verify=all, readBackDevice. Each one's text
// goes to `line` as it comes (a host that does not answer takes a second). True when
// every one answered.
bool testDeviceFully(std::string_view name, std::string_view uri,
                     const std::function<void(const std::string&)>& line);
// Registers 0 to 48 but 28, in order: what a verify=all check reads.
std::span<const std::uint8_t> readBackRegisters();
// Whether values (of readBackRegisters, in order) show a board whose settings
// registers read back: false when every one but 29 and 30 reads 0x00, or every one but
// 29 and 30 reads 0xFF.
bool settingsReadBack(std::span<const std::uint8_t> values);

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

// The batch read, beside the ten operations of dpcutil.h: reads count registers
// (1..256, addresses strictly ascending, gaps allowed) on an open, ready channel in as
// few exchanges as the link allows: Etherbone read records of at most 16 reads each
// (tcp, udp), one UARTBone burst per run of up to 255 consecutive registers (serial), and one
// read each on sim: (journaled as reads). Channel, erc, link status and budget as
// DpcGetReg; values are written only on success. A count or order it does not take
// fails with ercBadArgument.
DpcBool DpcGetRegs(DpcHandle handle, const std::uint8_t* addresses, int count, std::uint8_t* values,
                   DpcErc* erc, DpcTrid* trid);
