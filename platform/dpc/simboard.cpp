/*
 * Simulates a board of 256 byte-wide registers in memory, behind "sim:" uris. A uri is parsed into
 * a config; makeBackend opens the journal file if one is named and hands both to a backend. On
 * open() the backend takes its board from a process-wide registry keyed by device name, so
 * channels to one name share registers and edge counts. An access passes the fault switches, then
 * the board, which records it in a ring, and is then copied from the ring to the backend's file.
 * Register access therefore needs a successful open() first.
 */
#include "platform/dpc/simboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/win/clock.h"

namespace tarnwick::dpc::sim {
namespace {

bool fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return false;
}

// Decimal or 0x hex, 0..255; no sign, no blanks.
bool parseByte(std::string_view text, int& out) {
  std::uint64_t value = 0;
  if (!parseUriNumber(text, 255, value)) return false;
  out = static_cast<int>(value);
  return true;
}

// Sets flags and clears none, so repeated fail= pairs add up. "getreg:7" splits into kind "getreg"
// and address 7 and sets bit 7 alone.
bool parseFault(std::string_view what, Faults& faults, std::string* problem) {
  if (what == "open" || what == "wait") {
    (what == "open" ? faults.open : faults.wait) = true;
    return true;
  }
  std::string_view kind = what.substr(0, what.find(':'));
  std::bitset<256>* set = kind == "getreg"   ? &faults.getreg
                          : kind == "putreg" ? &faults.putreg
                                             : nullptr;
  if (!set) return fail(problem, "unknown fault \"" + std::string(what) + "\"");
  // Without a colon, find() gives npos and kind is the whole text, which means the fault covers
  // all 256 registers.
  if (kind.size() == what.size()) {
    set->set();
    return true;
  }
  int address;
  if (!parseByte(what.substr(kind.size() + 1), address)) {
    return fail(problem, "bad register address in \"" + std::string(what) + "\"");
  }
  set->set(static_cast<std::size_t>(address));
  return true;
}

// A journal file as makeBackend would open it, looked at without creating it.
std::string journalProblem(const std::string& path) {
  const std::string what = "journal " + path + ": ";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return what + "not a regular file";
    if (::access(path.c_str(), W_OK) != 0) return what + std::strerror(errno);
    return {};
  }
  // A missing file is acceptable as long as it could be created, so from here on the folder is
  // judged instead.
  if (errno != ENOENT) return what + std::strerror(errno);
  // Made whole, not assigned: GCC 12 at -O3 misreads assign(".") as an overlapping copy.
  const std::string parent = std::filesystem::path(path).parent_path().string();
  const std::string folder = parent.empty() ? std::string(".") : parent;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return what + "no folder " + folder;
  // Creating a name in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return what + std::strerror(errno);
  return {};
}

// An empty result means the uri is acceptable; otherwise it is the reason to show.
std::string checkUri(std::string_view uri) {
  Config config;
  std::string problem;
  if (!parseUri(uri, config, &problem)) return problem;
  return config.journalPath.empty() ? std::string() : journalProblem(config.journalPath);
}

struct Registry {
  // The transparent std::less<> lets find() take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<Board>, std::less<>> boards;
  // Bumped by resetBoards so that backends drop the boards they hold.
  std::uint64_t epoch = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The config counts only for the call that creates the board: a later uri with other presets for
// the same name gets the existing board unchanged.
std::shared_ptr<Board> boardFor(std::string_view name, const Config& config) {
  auto& boards = registry().boards;
  auto it = boards.find(name);
  if (it == boards.end()) {
    it = boards.emplace(std::string(name), std::make_shared<Board>(config)).first;
  }
  return it->second;
}

class SimBackend final : public dpc::Backend {
 public:
  SimBackend(std::string_view name, const Config& config, std::shared_ptr<JournalFile> file)
      : name_(name), config_(config), file_(std::move(file)) {}

  Outcome open() override {
    // Tested before the registry is touched, so a failing open creates no board.
    if (config_.faults.open) return injected("fail=open");
    // The null test is needed besides the epoch test, because a new backend and a fresh registry
    // both start at epoch 0. After resetBoards() the epochs differ, and the next open() fetches a
    // new board; until then the old one stays in use.
    if (!board_ || epoch_ != registry().epoch) {
      board_ = boardFor(name_, config_);
      epoch_ = registry().epoch;
    }
    return {};
  }
  Outcome wait() override { return config_.faults.wait ? injected("fail=wait") : Outcome{}; }
  Outcome getReg(std::uint8_t address, std::uint8_t& value) override {
    // An injected fault returns before the board is reached, so it changes no register and leaves
    // no journal entry.
    if (config_.faults.getreg.test(address)) return injected("fail=getreg", address);
    value = board_->read(address);
    journalFile();
    return {};
  }
  Outcome putReg(std::uint8_t address, std::uint8_t value) override {
    if (config_.faults.putreg.test(address)) return injected("fail=putreg", address);
    board_->write(address, value);
    journalFile();
    return {};
  }

 private:
  static Outcome injected(const char* fault, int address = -1) {
    std::string what = std::string("a fault its uri asks for (") + fault;
    if (address >= 0) what += " at register " + std::to_string(address);
    return failed(ercInjectedFault, what + ")");
  }

  // Must run right after the board access, since it copies the board's newest entry. The file
  // belongs to this backend while the board may be shared, so accesses through other channels do
  // not appear here. A failed append does not fail the register access.
  void journalFile() {
    if (!file_) return;
    const JournalEntry& entry = board_->lastEntry();
    file_->append(
        journalLine(entry.time - board_->madeAt(), entry.kind, entry.address, entry.value));
  }

  std::string name_;
  Config config_;
  std::shared_ptr<JournalFile> file_;
  std::shared_ptr<Board> board_;
  std::uint64_t epoch_ = 0;
};

}  // namespace

bool parseUri(std::string_view uri, Config& out, std::string* problem) {
  constexpr std::string_view kPrefix = "sim:";
  if (uri.substr(0, kPrefix.size()) != kPrefix) return fail(problem, "not a sim: uri");
  std::string_view rest = uri.substr(kPrefix.size());
  // Filled locally and copied to out at the end, so a malformed uri leaves out untouched.
  Config config;
  if (rest.empty()) {
    out = config;
    return true;
  }
  if (rest.front() != '?') return fail(problem, "expected \"?\" after \"sim:\"");
  rest.remove_prefix(1);
  // One key=value pair per turn. "?reg5=0x10&fail=getreg:7" first sets presets[5] to 16, then read
  // fault 7. An empty pair, as after "?" alone or a trailing "&", is refused.
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // Splits at the first "=", so a journal path may contain "=" but not "&", which ends the pair.
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return fail(problem, "expected key=value, got \"" + std::string(pair) + "\"");
    }
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    if (key == "fail") {
      if (!parseFault(value, config.faults, problem)) return false;
    } else if (key.substr(0, 3) == "reg") {
      int address, byte;
      if (!parseByte(key.substr(3), address)) {
        return fail(problem, "bad register address in \"" + std::string(key) + "\"");
      }
      if (!parseByte(value, byte)) {
        return fail(problem, "bad value for " + std::string(key) + ": \"" + std::string(value) +
                                 "\" (0..255, decimal or 0x hex)");
      }
      // Compares parsed addresses, not key texts, so reg30 and reg0x1e count as the same register.
      if (config.presets[static_cast<std::size_t>(address)] >= 0) {
        return fail(problem, "register " + std::to_string(address) + " preset twice");
      }
      config.presets[static_cast<std::size_t>(address)] = byte;
    } else if (key == "journal") {
      if (value.empty()) return fail(problem, "journal= needs a file path");
      if (!config.journalPath.empty()) return fail(problem, "journal given twice");
      if (value.find('\0') != std::string_view::npos) {
        return fail(problem, "journal path holds a NUL byte");
      }
      config.journalPath = std::string(value);
    } else {
      return fail(problem, "unknown key \"" + std::string(key) + "\"");
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  out = config;
  return true;
}

// The journal's ring grows as accesses come: a board that is only opened costs nothing.
Board::Board(const Config& config) : madeAt_(currentClock().now()) {
  // Presets go to both arrays, as if already latched, without a journal entry or an edge. A
  // control bit preset to 1 must first be written 0 before it can rise.
  for (std::size_t a = 0; a < staged_.size(); ++a) {
    if (config.presets[a] >= 0)
      staged_[a] = active_[a] = static_cast<std::uint8_t>(config.presets[a]);
  }
}

std::uint8_t Board::read(std::uint8_t address) {
  const std::uint8_t value = staged_[address];
  record(Access::Read, address, value);
  return value;
}

void Board::write(std::uint8_t address, std::uint8_t value) {
  record(Access::Write, address, value);
  // Must be read before the store below, or no edge would ever be seen.
  const std::uint8_t before = staged_[address];
  staged_[address] = value;
  if (address != kControlA && address != kControlB) return;
  // Control registers act at once; only data registers wait for the latch.
  active_[address] = value;
  // Bits that were 0 and are now 1: going from 0x01 to 0x03 gives 0x03 & ~0x01 = 0x02, which in
  // register 30 latches. Writing 0x03 again gives 0 and latches nothing.
  const auto rising = static_cast<std::uint8_t>(value & ~before);
  auto& edges = edges_[address - kControlA];
  for (int bit = 0; bit < 8; ++bit) {
    if (rising & (1u << bit)) ++edges[static_cast<std::size_t>(bit)];
  }
  // Copies the whole staged array, so data written earlier takes effect together.
  if (address == kControlB && (rising & kLatchMask)) active_ = staged_;
}

int Board::risingEdges(std::uint8_t controlRegister, std::uint8_t mask) const {
  if (controlRegister != kControlA && controlRegister != kControlB) return 0;
  const auto& edges = edges_[controlRegister - kControlA];
  // Edges are summed per bit, so one write that raises two bits of the mask adds two.
  int sum = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (mask & (1u << bit)) sum += edges[static_cast<std::size_t>(bit)];
  }
  return sum;
}

void Board::record(Access kind, std::uint8_t address, std::uint8_t value) {
  const JournalEntry entry{currentClock().now(), kind, address, value};
  // Every slot below count_ % capacity is taken, so the ring is never short by more than one.
  const std::size_t at = count_ % kJournalCapacity;
  if (at < ring_.size())
    ring_[at] = entry;
  else
    ring_.push_back(entry);
  // Runs on past the capacity: the 65537th access finds count_ at 65536, lands in slot 0 and
  // replaces the oldest entry.
  ++count_;
}

std::vector<JournalEntry> Board::journal() const {
  // After clearJournal() the ring may still hold old entries beyond count_, so just the first
  // count_ are copied.
  if (count_ <= kJournalCapacity) {
    return {ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(count_)};
  }
  // Once wrapped, the next slot to be overwritten holds the oldest entry. With count_ at 65538
  // that is slot 2: slots 2 to the end come first, then 0 and 1.
  const auto oldest = ring_.begin() + static_cast<std::ptrdiff_t>(count_ % kJournalCapacity);
  std::vector<JournalEntry> out(oldest, ring_.end());
  out.insert(out.end(), ring_.begin(), oldest);
  return out;
}

// Registers and edge counts stay, and the ring keeps its storage for reuse. lastEntry() is not
// valid again until the next access.
void Board::clearJournal() { count_ = 0; }

// The caller gets a borrowed pointer: after resetBoards() it stays valid only while a backend
// still holds that board.
Board* findBoard(std::string_view deviceName) {
  auto& boards = registry().boards;
  auto it = boards.find(deviceName);
  return it == boards.end() ? nullptr : it->second.get();
}

void resetBoards() {
  registry().boards.clear();
  ++registry().epoch;
}

std::string journalLine(std::chrono::nanoseconds sinceMade, Access kind, std::uint8_t address,
                        std::uint8_t value) {
  const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(sinceMade).count();
  // Negating as unsigned avoids signed overflow. The sign is printed apart, because -500 us has 0
  // whole milliseconds and would otherwise lose it: it becomes "-0.500".
  const std::uint64_t magnitude =
      us < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(us) : static_cast<std::uint64_t>(us);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%03" PRIu64 " %s %u 0x%02x", us < 0 ? "-" : "",
                magnitude / 1000, magnitude % 1000, kind == Access::Write ? "put" : "get",
                unsigned{address}, unsigned{value});
  return buf;
}

std::shared_ptr<JournalFile> JournalFile::open(const std::string& path, std::string* problem) {
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of waiting.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (problem) *problem = "journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // Checks the opened descriptor rather than the path, so the file checked is the file written.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (problem) *problem = "journal " + path + ": not a regular file";
    return nullptr;
  }
  // The constructor is private, which rules out make_shared. The object now owns fd and closes it
  // in its destructor.
  return std::shared_ptr<JournalFile>(new JournalFile(fd, path));
}

JournalFile::~JournalFile() { ::close(fd_); }

bool JournalFile::append(const std::string& text) {
  // The newline joins the text in one buffer so that a line normally goes out in a single write;
  // the loop covers interrupted and short writes.
  const std::string line = text + '\n';
  std::size_t done = 0;
  int error = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so it is reported as a full disk.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == line.size()) return true;
  if (!reported_) {
    reported_ = true;
    std::fprintf(stderr, "tarnwick: journal %s: line not written: %s\n", path_.c_str(),
                 std::strerror(error));
  }
  return false;
}

const Scheme kScheme{
    "sim", "sim:", "sim:",
    "sim:[?key=value[&key=value...]]  keys: fail=open, fail=wait, fail=getreg[:N], "
    "fail=putreg[:N], regN=V (preset), journal=PATH. Numbers 0..255, decimal or 0x hex.",
    &checkUri, &makeBackend};

// The journal file is opened, and created if missing, already here, while the board waits for
// open(). A bad uri or journal gives a null backend with the reason.
dpc::BackendResult makeBackend(std::string_view deviceName, std::string_view uri) {
  Config config;
  std::string problem;
  if (!parseUri(uri, config, &problem)) return {nullptr, problem};
  std::shared_ptr<JournalFile> file;
  if (!config.journalPath.empty()) {
    file = JournalFile::open(config.journalPath, &problem);
    if (!file) return {nullptr, problem};
  }
  return {std::make_shared<SimBackend>(deviceName, config, std::move(file)), {}};
}

}  // namespace tarnwick::dpc::sim
