#pragma once
// What the panel knows of its board's link, from the accesses it made: whether the
// board answers, and whether it may not hold what the window shows. Pure: the window
// feeds it what happened and shows what it says. Nothing here talks to the board.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::device {

enum class LinkState {
  Unchecked,  // nothing has been read yet
  Connected,  // the last read was answered and no access has failed since
  NoAnswer,   // the last access failed
  NotInStep,  // the board answers, but may not hold what the window shows
  Simulated,  // a sim: device that answers
};

struct LinkView {
  LinkState state = LinkState::Unchecked;
  std::string text;     // shown beside the mark: the device and its state
  std::string tooltip;  // the uri, the reason, the counts
};

// The switch bits of the two control registers, the only bits compared with what the
// panel's switches imply: strobes and the board's own bits differ by design.
inline constexpr std::uint8_t kComparedBits29 = 0xDF;  // all but the reset strobe
inline constexpr std::uint8_t kComparedBits30 = 0x1D;  // bits 0, 2, 3 and 4

class LinkTracker {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  // A device is (again) the one accesses go to. otherBoard: the operator chose a board
  // that differs from the one the settings were last pushed to.
  void setDevice(std::string name, std::string uri, bool simulated, bool unconfigured,
                 bool otherBoard);

  void readAnswered();
  void writeSent();
  void accessFailed(const std::string& reason, WallTime when);

  // A full push: its partial state differs by design, so nothing is compared during it;
  // one that ends without a failed access puts the board in step again.
  void beginFullPush();
  void endFullPush();
  bool inFullPush() const { return pushDepth_ > 0; }

  // One change the operator made (a commit, a switch, a step, a pulse); nested scopes
  // count once. A change during which an access failed did not reach the board.
  void beginChange();
  void endChange();

  // A control register read back during a read-modify-write or a probe, against the
  // byte the panel's switches imply.
  void controlRegisterRead(std::uint8_t address, std::uint8_t read, std::uint8_t implied);

  LinkState state() const;
  LinkView view() const;
  int changesLost() const { return changesLost_; }
  std::uint64_t failedAccesses() const { return failedAccesses_; }
  // Every failed access of the run, never reset: a change whose stretch saw this grow
  // did not wholly reach the board.
  std::uint64_t failuresInRun() const { return failuresInRun_; }
  // Why the last access failed; empty before any failure.
  const std::string& lastReason() const { return reason_; }

  // The line for standard error when the state changed since the last call, once per
  // change; none while the state holds, so a dead board does not flood the journal.
  std::optional<std::string> takeStateLine();

 private:
  std::string notInStepWhy() const;
  std::string since() const;

  std::string name_;
  std::string uri_;
  bool simulated_ = false;
  bool unconfigured_ = false;
  bool answered_ = false;             // a read was answered since the last failure
  bool failing_ = false;              // the last access failed
  WallTime failedSince_{};            // the first failure of the current run
  std::string reason_;                // of the last failure
  std::uint64_t failedAccesses_ = 0;  // since the last success
  std::uint64_t failuresInRun_ = 0;
  bool failedSincePush_ = false;
  bool otherBoard_ = false;
  bool pushFailed_ = false;
  int pushDepth_ = 0;
  int changeDepth_ = 0;
  bool changeFailed_ = false;
  int changesLost_ = 0;
  std::optional<std::uint8_t> mismatch29_;  // the byte read, while it differs
  std::optional<std::uint8_t> mismatch30_;
  std::uint8_t implied29_ = 0;
  std::uint8_t implied30_ = 0;
  std::optional<LinkState> reported_;
};

// "14:03:07" in local time.
std::string clockText(LinkTracker::WallTime when);

}  // namespace tarnwick::device
