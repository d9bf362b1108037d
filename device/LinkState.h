#pragma once
// What the panel knows of its board's link, from the accesses it made: whether the
// board answers, and whether it may not hold what the window shows. Pure: the window
// feeds it what happened and shows what it says. Nothing here talks to the board.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::device {

enum class LinkState {
  Unchecked,  // nothing has been read yet
  Connected,  // the last read was answered and no access has failed since
  NoAnswer,   // the last access failed
  NotInStep,  // the board answers, but may not hold what the window shows
  Simulated,  // a sim: device that answers
  NotUsable,  // the device's uri cannot be used at all: nothing is sent to it
  Held,       // another panel of this user holds the board: this panel sends it nothing
};

// The shape of a state's mark: each state has its own, so that it reads without colour.
enum class MarkShape { Ring, Disc, Square, Triangle, Diamond, Cross, NoEntry };

// Every fact of a link state in one row, for the indicator, the control socket and the
// README alike.
struct LinkStateRow {
  LinkState state;
  const char* wire;      // the control socket's "state"
  const char* words;     // what the indicator says after the device's name
  const char* markName;  // the mark in words, as the README's table gives it
  MarkShape shape;
  std::uint32_t colour;  // 0xRRGGBB
};

inline constexpr LinkStateRow kLinkStates[] = {
    {LinkState::Unchecked, "unchecked", "not checked yet", "grey ring", MarkShape::Ring, 0x808080},
    {LinkState::Connected, "connected", "connected", "green disc", MarkShape::Disc, 0x1a9e3a},
    {LinkState::NoAnswer, "no answer", "no answer since", "red square", MarkShape::Square,
     0xd0211c},
    {LinkState::NotInStep, "not in step", "not in step", "amber triangle", MarkShape::Triangle,
     0xe08e00},
    {LinkState::Simulated, "simulated", "simulated", "blue-grey diamond", MarkShape::Diamond,
     0x5a6e8c},
    {LinkState::NotUsable, "not usable", "not usable", "grey cross", MarkShape::Cross, 0x808080},
    {LinkState::Held, "held", "held by another panel", "violet disc with a bar", MarkShape::NoEntry,
     0x7b3fa0},
};

// The state's row; every state has one.
const LinkStateRow& linkStateRow(LinkState state);

struct LinkView {
  LinkState state = LinkState::Unchecked;
  std::string text;     // shown beside the mark: the device and its state
  std::string tooltip;  // the device and its uri, the reason, the counts
};

// What one comparison of the board's registers with what the panel sent found.
struct BoardReading {
  // The places compared: a field's first register, or 29 or 30. A place compared again
  // drops what was found there before.
  std::vector<std::uint8_t> compared;
  // Each difference at its place: "PIDPiezoP: the board holds 0, the panel 12".
  std::vector<std::pair<std::uint8_t, std::string>> differences;
  bool wholeImage = false;      // every register the panel wrote was compared
  bool notReadingBack = false;  // the data registers do not read back; only switches compared
  bool readsBack = false;       // the data registers were seen to read back
};

// How many settings a full push sends, each a step of it.
inline constexpr int kPushSteps = 29;

class LinkTracker {
 public:
  using WallTime = std::chrono::system_clock::time_point;

  // A device is (again) the one accesses go to. otherBoard: the operator chose a board
  // that differs from the one the settings were last pushed to.
  void setDevice(std::string name, std::string uri, bool simulated, bool unconfigured,
                 bool otherBoard);
  // The device set last (held or not), its uri, and whether it is simulated.
  const std::string& device() const { return name_; }
  const std::string& uri() const { return uri_; }
  bool simulated() const { return simulated_; }
  // Why the device's uri cannot be used at all (after setDevice); empty when it can.
  void setProblem(std::string problem) { problem_ = std::move(problem); }
  bool usable() const { return problem_.empty(); }

  // The board the panel would use is held by another panel (holder: "the panel in
  // DIR, process N"); until another device is set, the state is Held.
  void setHeld(std::string name, std::string uri, std::string holder);
  bool held() const { return !holder_.empty(); }
  const std::string& holder() const { return holder_; }

  void readAnswered();
  void writeSent();
  void accessFailed(const std::string& reason, WallTime when);
  // An access not made, as the device cannot be used: the change under way did not
  // reach the board, but the board was not asked, so it did not fail either.
  void accessSkipped();

  // A full push: its partial state differs by design, so nothing is compared during it;
  // one that ends without a failed access puts the board in step again. Each setting
  // it sent is a step; one cut off says how many got through.
  void beginFullPush();
  void pushStepDone();
  void endFullPush();
  bool inFullPush() const { return pushDepth_ > 0; }

  // One change the operator made (a commit, a switch, a step, a pulse), by the name of
  // its setting or switch; nested scopes count once, as the outermost's. A change during
  // which an access failed did not reach the board.
  void beginChange(std::string name);
  void endChange();

  // A comparison of registers read back (during a read-modify-write or an idle check)
  // with what the panel sent. A whole image found alike proves a link made anew in step.
  void boardCompared(const BoardReading& reading);
  // The transport made its link anew after it was lost at lostAt: the board may have
  // restarted. provable: the idle check compares the whole image, so a comparison can
  // end it; otherwise only a full push does.
  void linkRemade(WallTime lostAt, bool provable);
  bool notReadingBack() const { return notReadingBack_; }
  // This board was seen to read its settings back: zeros from it are settings it lost.
  bool readsBack() const { return readsBack_; }

  LinkState state() const;
  LinkView view() const;
  // The reason of the last failed access, and why the uri cannot be used.
  const std::string& reason() const { return reason_; }
  const std::string& problem() const { return problem_; }
  int changesLost() const { return changesLost_; }
  // The settings and switches of the changes that did not reach the board, oldest
  // first, each once.
  const std::vector<std::string>& lostChanges() const { return lostNames_; }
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
  std::string holder_;  // while Held: who holds the board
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
  std::string changeName_;
  int changesLost_ = 0;
  std::vector<std::string> lostNames_;
  std::string problem_;                                            // why the uri cannot be used
  std::vector<std::pair<std::uint8_t, std::string>> differences_;  // by place, in order
  bool notReadingBack_ = false;
  bool readsBack_ = false;
  std::optional<WallTime> remadeAfterLoss_;  // a link made anew, not yet proven in step
  bool remadeProvable_ = false;
  bool stepFailed_ = false;          // an access of the push's current setting failed
  int pushStepsSent_ = 0;            // of the push under way, those whose accesses all went
  std::optional<int> lastPushSent_;  // of the last push, when it was cut off
  std::optional<LinkState> reported_;
  std::string reportedWhy_;
};

// "14:03:07" in local time.
std::string clockText(LinkTracker::WallTime when);

// What one test read of the register told, for the note the operator reads: "Net
// answered: register 30 reads 0x19, 0.4 ms", or why it was not answered, from the
// tracker that saw the read.
std::string testLinkText(const std::string& name, const LinkTracker& tracker, bool answered,
                         std::uint8_t address, std::uint8_t value, std::chrono::nanoseconds took);

// "3 changes did not reach the board (PIDPiezoP, Lock)": the names, up to five, then
// "and N more". where: "the board", or "it".
std::string lostChangesText(int count, const std::vector<std::string>& names,
                            const std::string& where);

}  // namespace tarnwick::device
