#include "platform/dpc/dpcutil.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/backend.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/dpc/tcpbackend.h"
#include "platform/win/clock.h"

namespace {

using tarnwick::dpc::Backend;
using tarnwick::dpc::LinkStatus;
using tarnwick::dpc::Outcome;

struct LoadedDevice {
  std::string name;
  std::shared_ptr<Backend> backend;  // null: the uri cannot be used
  std::string problem;               // why not
  std::shared_ptr<LinkStatus> link;
};

struct Library {
  bool initialised = false;
  std::vector<LoadedDevice> devices;  // sorted by name, as in the table
  int defaultIndex = -1;
};

// The panel opens and closes a channel per register access, so channels come from a
// fixed pool: an access costs no allocation. A handle carries its slot and the slot's
// generation, so a handle kept after its close is refused.
struct Channel {
  bool open = false;
  bool pending = false;  // a transaction not yet waited for
  DpcTrid trid = 0;
  DpcErc firstError = ercNoError;
  DpcHandle generation = 1;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<LinkStatus> link;
};

constexpr int kSlotBits = 8;
static_assert(kDpcMaxChannels < (1 << kSlotBits));

Library library;
// The panel's idle check reads from a thread of its own: every operation holds the
// library for its whole exchange, so the two never share a backend mid-transfer.
std::recursive_mutex libraryMutex;
using Hold = std::lock_guard<std::recursive_mutex>;
// By device name; a table read keeps the records of the devices it still holds with
// the same uri (another uri is another link).
struct LinkRecord {
  std::string uri;
  std::shared_ptr<LinkStatus> status;
};
std::map<std::string, LinkRecord, std::less<>> links;
std::array<Channel, kDpcMaxChannels> channels;
DpcTrid lastTrid = 0;
tarnwick::dpc::SelectionWindowHook selectionWindow = nullptr;

// The operation under way: the time by which its accesses' replies came late, on the
// real clock (a test's clock does not move while a backend waits). Each thread has its
// own: the idle probe's read is no part of the window's operation.
struct Operation {
  int depth = 0;
  std::chrono::steady_clock::duration late{};   // counts against the budget
  std::chrono::steady_clock::duration spent{};  // every timed call, for the reason
  std::uint64_t reads = 0;                      // registers read by timed calls
  std::uint64_t calls = 0;                      // every backend call timed
};
thread_local Operation operation;

bool budgetSpent() {
  return operation.depth > 0 && operation.late >= tarnwick::dpc::kOperationBudget;
}

Outcome tooSlow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(operation.spent).count();
  const auto per =
      operation.reads > 0 ? operation.reads : std::max<std::uint64_t>(operation.calls, 1);
  return tarnwick::dpc::failed(
      ercTooSlow,
      "answers too slowly: " + std::to_string(ms / static_cast<long long>(per)) + " ms per read");
}

// A backend call of `accesses` accesses (a batch read has one per register), timed
// against the operation's budget; refused once it is spent. Each access has the reply
// allowance, so only a board that answers late spends the budget.
template <typename Call>
Outcome timed(std::uint64_t reads, Call call, std::uint64_t accesses = 1) {
  if (operation.depth == 0) return call();
  if (budgetSpent()) return tooSlow();
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome = call();
  const auto took = std::chrono::steady_clock::now() - start;
  const auto allowed = static_cast<std::int64_t>(accesses) * tarnwick::dpc::kReplyAllowance;
  if (took > allowed) operation.late += took - allowed;
  operation.spent += took;
  ++operation.calls;
  operation.reads += reads;
  return outcome;
}

DpcBool fail(DpcErc* erc, DpcErc code) {
  if (erc) *erc = code;
  return 0;
}

DpcBool succeed(DpcErc* erc) {
  if (erc) *erc = ercNoError;
  return 1;
}

DpcHandle handleOf(std::size_t slot) {
  return (channels[slot].generation << kSlotBits) | static_cast<DpcHandle>(slot + 1);
}

Channel* channelOf(DpcHandle handle) {
  const DpcHandle slot = (handle & ((DpcHandle{1} << kSlotBits) - 1)) - 1;
  if (slot >= channels.size()) return nullptr;
  Channel& channel = channels[slot];
  if (!channel.open || channel.generation != handle >> kSlotBits) return nullptr;
  return &channel;
}

void noteFailure(LinkStatus& link, DpcErc code, std::string reason) {
  ++link.failures;
  link.lastError = code;
  link.lastFailure = std::move(reason);
  link.lastFailureAt = tarnwick::currentClock().now();
}

void noteSuccess(LinkStatus& link) {
  link.failures = 0;
  link.lastSuccessAt = tarnwick::currentClock().now();
}

DpcBool failOn(Channel& channel, DpcErc* erc, DpcErc code, std::string reason = {}) {
  if (channel.firstError == ercNoError) channel.firstError = code;
  noteFailure(*channel.link, code,
              reason.empty() ? tarnwick::dpc::errorText(code) : std::move(reason));
  return fail(erc, code);
}

DpcBool failOn(Channel& channel, DpcErc* erc, Outcome outcome) {
  return failOn(channel, erc, outcome.erc, std::move(outcome.reason));
}

DpcBool failOn(const LoadedDevice& device, DpcErc* erc, DpcErc code, std::string reason) {
  noteFailure(*device.link, code, std::move(reason));
  return fail(erc, code);
}

DpcTrid startTransaction(Channel& channel) {
  if (++lastTrid == 0) lastTrid = 1;  // 0 is never handed out
  channel.pending = true;
  channel.trid = lastTrid;
  return lastTrid;
}

DpcErc reloadTable() {
  const auto load = tarnwick::dpc::loadTable();
  // The last table read stays in force: a momentarily unreadable file must not cut the
  // panel off a board that its name still reaches.
  if (load.status == tarnwick::dpc::LoadStatus::Unreadable) return ercTableUnreadable;
  Library fresh;
  fresh.initialised = true;
  fresh.defaultIndex = load.table.defaultIndex;
  decltype(links) kept;
  for (const auto& device : load.table.devices) {
    auto made = tarnwick::dpc::makeBackend(device.name, device.uri);
    auto it = links.find(device.name);
    auto link = it != links.end() && it->second.uri == device.uri ? it->second.status
                                                                  : std::make_shared<LinkStatus>();
    kept.emplace(device.name, LinkRecord{device.uri, link});
    fresh.devices.push_back(
        {device.name, std::move(made.backend), std::move(made.problem), std::move(link)});
  }
  library = std::move(fresh);
  links = std::move(kept);
  return ercNoError;
}

const LoadedDevice* findDevice(std::string_view name) {
  auto it = std::lower_bound(library.devices.begin(), library.devices.end(), name,
                             [](const LoadedDevice& d, std::string_view n) { return d.name < n; });
  return it != library.devices.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

DpcBool DpcInit(DpcErc* erc) {
  const Hold hold(libraryMutex);
  // A Reset promises a fresh start after a board's power cycle: no connection or
  // back-off survives it.
  for (const auto& device : library.devices) {
    if (device.backend) device.backend->reset();
  }
  const DpcErc result = reloadTable();
  return result == ercNoError ? succeed(erc) : fail(erc, result);
}

std::int32_t DvmgGetDefaultDev(DpcErc* erc) {
  const Hold hold(libraryMutex);
  if (!library.initialised || library.defaultIndex < 0) {
    fail(erc, library.initialised ? ercNoSuchDevice : ercNotInitialized);
    return -1;
  }
  succeed(erc);
  return library.defaultIndex;
}

DpcBool DvmgGetDevName(std::int32_t index, char* name, DpcErc* erc) {
  const Hold hold(libraryMutex);
  if (!name) return fail(erc, ercNullArgument);
  if (!library.initialised) return fail(erc, ercNotInitialized);
  if (index < 0 || static_cast<std::size_t>(index) >= library.devices.size()) {
    return fail(erc, ercNoSuchDevice);
  }
  const std::string& text = library.devices[static_cast<std::size_t>(index)].name;
  // The table admits no longer name; the bound keeps the buffer safe regardless.
  const std::size_t length = std::min<std::size_t>(text.size(), kDpcNameCapacity - 1);
  std::memcpy(name, text.data(), length);
  name[length] = '\0';
  return succeed(erc);
}

DpcBool DvmgStartConfigureDevices(void* /*owner*/, DpcErc* erc) {
  if (!selectionWindow) return fail(erc, ercNoWindow);
  switch (selectionWindow()) {
    case tarnwick::dpc::SelectionOutcome::Saved: {
      // Not held while the window is open: only the table changes here.
      const Hold hold(libraryMutex);
      const DpcErc result = reloadTable();
      return result == ercNoError ? succeed(erc) : fail(erc, result);
    }
    case tarnwick::dpc::SelectionOutcome::Cancelled:
      return succeed(erc);
    case tarnwick::dpc::SelectionOutcome::Unreadable:
      return fail(erc, ercTableUnreadable);
    case tarnwick::dpc::SelectionOutcome::NoWindow:
      return fail(erc, ercNoWindow);
    case tarnwick::dpc::SelectionOutcome::NotSaved:
      break;
  }
  return fail(erc, ercTableNotSaved);
}

namespace tarnwick::dpc {

void setSelectionWindowHook(SelectionWindowHook hook) { selectionWindow = hook; }

OperationScope::OperationScope() {
  if (operation.depth++ == 0) operation = Operation{1};
}

OperationScope::~OperationScope() { --operation.depth; }

std::optional<LinkStatus> linkStatus(std::string_view deviceName) {
  const Hold hold(libraryMutex);
  const LoadedDevice* device = findDevice(deviceName);
  if (!device) return std::nullopt;
  return *device->link;
}

std::string boardLockKey(std::string_view deviceName) {
  std::string uri;
  {
    const Hold hold(libraryMutex);
    const LoadedDevice* device = findDevice(deviceName);
    if (!device || !device->backend) return {};
    if (std::string key = device->backend->connectedLockKey(); !key.empty()) return key;
    const auto record = links.find(deviceName);
    if (record == links.end()) return {};
    uri = record->second.uri;
  }
  // Not held: a name lookup may take its whole deadline.
  return lockKeyOfUri(uri);
}

std::string errorText(DpcErc erc) {
  switch (erc) {
    case ercNoError:
      return "no error";
    case ercTableUnreadable:
      return "the device table cannot be read";
    case ercNotInitialized:
      return "the library has read no device table";
    case ercNoSuchDevice:
      return "no such device in the table";
    case ercBadUri:
      return "the uri cannot be used";
    case ercInjectedFault:
      return "a fault its uri asks for";
    case ercBadHandle:
      return "not an open channel";
    case ercBadTransaction:
      return "no such transaction on the channel";
    case ercNoChannel:
      return "every channel is in use";
    case ercNoWindow:
      return "no window can be shown here";
    case ercTableNotSaved:
      return "the device table was not saved";
    case ercNullArgument:
      return "a null argument";
    case ercBackend:
      return "the link failed";
    case ercChannelNotReady:
      return "a transfer before its channel's transaction completed";
    case ercTooSlow:
      return "the board answers too slowly";
    case ercBadArgument:
      return "a batch read of no registers, too many, or addresses out of order";
    default:
      return "error " + std::to_string(erc);
  }
}

}  // namespace tarnwick::dpc

DpcBool DpcOpenData(DpcHandle* handle, const char* name, DpcErc* erc, DpcTrid* trid) {
  const Hold hold(libraryMutex);
  if (!handle || !name) return fail(erc, ercNullArgument);
  if (!library.initialised) return fail(erc, ercNotInitialized);
  // Never read further than a name buffer holds.
  const std::size_t length = strnlen(name, kDpcNameCapacity);
  if (length == kDpcNameCapacity) return fail(erc, ercNoSuchDevice);
  const LoadedDevice* device = findDevice(std::string_view(name, length));
  if (!device) return fail(erc, ercNoSuchDevice);
  if (!device->backend) {
    return failOn(*device, erc, ercBadUri, "the uri cannot be used: " + device->problem);
  }
  auto slot = static_cast<std::size_t>(
      std::find_if(channels.begin(), channels.end(), [](const Channel& c) { return !c.open; }) -
      channels.begin());
  if (slot == channels.size())
    return failOn(*device, erc, ercNoChannel, tarnwick::dpc::errorText(ercNoChannel));
  if (Outcome opened = timed(0, [&] { return device->backend->open(); }); !opened.ok()) {
    return failOn(*device, erc, opened.erc, std::move(opened.reason));
  }
  if (const auto lostAt = device->backend->takeRemade()) {
    ++device->link->linksRemade;
    device->link->lostAt = lostAt;
  }
  Channel& channel = channels[slot];
  channel.open = true;
  channel.pending = false;
  channel.firstError = ercNoError;
  channel.backend = device->backend;
  channel.link = device->link;
  if (trid) *trid = startTransaction(channel);
  *handle = handleOf(slot);
  return succeed(erc);
}

DpcBool DpcWaitForTransaction(DpcHandle handle, DpcTrid trid, DpcErc* erc) {
  const Hold hold(libraryMutex);
  Channel* channel = channelOf(handle);
  if (!channel) return fail(erc, ercBadHandle);
  if (!channel->pending || channel->trid != trid) return failOn(*channel, erc, ercBadTransaction);
  // A failed wait leaves the transaction pending: the channel never becomes ready.
  if (Outcome waited = timed(0, [&] { return channel->backend->wait(); }); !waited.ok()) {
    return failOn(*channel, erc, std::move(waited));
  }
  channel->pending = false;
  return succeed(erc);
}

DpcBool DpcGetReg(DpcHandle handle, std::uint8_t address, std::uint8_t* value, DpcErc* erc,
                  DpcTrid* trid) {
  const Hold hold(libraryMutex);
  Channel* channel = channelOf(handle);
  if (!channel) return fail(erc, ercBadHandle);
  if (!value) return failOn(*channel, erc, ercNullArgument);
  if (channel->pending) return failOn(*channel, erc, ercChannelNotReady);
  std::uint8_t byte = 0;
  if (Outcome got = timed(1, [&] { return channel->backend->getReg(address, byte); }); !got.ok()) {
    return failOn(*channel, erc, std::move(got));
  }
  noteSuccess(*channel->link);
  *value = byte;
  // The transfer is done at once; a trid still has to be waited for, as on a real board.
  if (trid) *trid = startTransaction(*channel);
  return succeed(erc);
}

DpcBool DpcGetRegs(DpcHandle handle, const std::uint8_t* addresses, int count, std::uint8_t* values,
                   DpcErc* erc, DpcTrid* trid) {
  const Hold hold(libraryMutex);
  Channel* channel = channelOf(handle);
  if (!channel) return fail(erc, ercBadHandle);
  if (!addresses || !values) return failOn(*channel, erc, ercNullArgument);
  if (count < 1 || count > 256) return failOn(*channel, erc, ercBadArgument);
  const auto n = static_cast<std::size_t>(count);
  for (std::size_t i = 1; i < n; ++i) {
    if (addresses[i] <= addresses[i - 1]) return failOn(*channel, erc, ercBadArgument);
  }
  if (channel->pending) return failOn(*channel, erc, ercChannelNotReady);
  std::array<std::uint8_t, 256> bytes{};
  const auto batch = [&] {
    return channel->backend->getRegs(std::span(addresses, n), std::span(bytes.data(), n));
  };
  if (Outcome got = timed(n, batch, n); !got.ok()) {
    return failOn(*channel, erc, std::move(got));
  }
  noteSuccess(*channel->link);
  std::copy_n(bytes.begin(), n, values);
  if (trid) *trid = startTransaction(*channel);
  return succeed(erc);
}

DpcBool DpcPutReg(DpcHandle handle, std::uint8_t address, std::uint8_t value, DpcErc* erc,
                  DpcTrid* trid) {
  const Hold hold(libraryMutex);
  Channel* channel = channelOf(handle);
  if (!channel) return fail(erc, ercBadHandle);
  if (channel->pending) return failOn(*channel, erc, ercChannelNotReady);
  if (Outcome put = timed(0, [&] { return channel->backend->putReg(address, value); }); !put.ok()) {
    return failOn(*channel, erc, std::move(put));
  }
  noteSuccess(*channel->link);
  if (trid) *trid = startTransaction(*channel);
  return succeed(erc);
}

DpcErc DpcGetFirstError(DpcHandle handle) {
  const Hold hold(libraryMutex);
  const Channel* channel = channelOf(handle);
  return channel ? channel->firstError : ercBadHandle;
}

DpcBool DpcCloseData(DpcHandle handle, DpcErc* erc) {
  const Hold hold(libraryMutex);
  Channel* channel = channelOf(handle);
  if (!channel) return fail(erc, ercBadHandle);
  channel->backend->close();
  channel->backend.reset();
  channel->link.reset();
  channel->open = false;
  channel->pending = false;
  ++channel->generation;
  return succeed(erc);
}
