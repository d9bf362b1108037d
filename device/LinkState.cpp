/*
 * Turns a stream of reported events (reads answered, accesses failed, pushes, changes,
 * comparisons) into one link state and the words shown for it. The event methods only set flags
 * and counters; state() derives the state from them afresh on each call, and view() and
 * takeStateLine() build their text on that. Begin and end calls for pushes and changes must pair
 * up, since nesting is tracked by depth and only the outermost end draws conclusions. A full push
 * without a failed access is what clears the accumulated doubts about the board's contents.
 */
#include "device/LinkState.h"

#include "device/map/RegisterMap.h"
#include "platform/text/hex.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace tarnwick::device {

std::string clockText(LinkTracker::WallTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The text needs 8 characters and a terminator, which fit in 16; strftime returns 0 when it
  // cannot deliver, and the question mark stands in then.
  char text[16] = {};
  if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return "?";
  return text;
}

const LinkStateRow& linkStateRow(LinkState state) {
  for (const LinkStateRow& row : kLinkStates)
    if (row.state == state) return row;
  return kLinkStates[0];  // unreachable: a test holds the table to every state
}

std::string lostChangesText(int count, const std::vector<std::string>& names,
                            const std::string& where) {
  constexpr std::size_t kNamed = 5;
  // The count and the list are independent, as a name is listed once however often its change was
  // lost. A count of 7 with names A to F gives "7 changes did not reach the board (A, B, C, D, E
  // and 1 more)"; without names the brackets are left out.
  std::string text = (count == 1 ? std::string("1 change") : std::to_string(count) + " changes") +
                     " did not reach " + where;
  if (names.empty()) return text;
  text += " (";
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text + ")";
}

std::string testLinkText(const std::string& name, const LinkTracker& tracker, bool answered,
                         std::uint8_t address, std::uint8_t value, std::chrono::nanoseconds took) {
  // Held and unusable come before the answer is looked at, because answered alone could not tell a
  // board that stayed silent from one that was not to be asked.
  if (tracker.held()) return name + " is held by " + tracker.holder() + ": nothing was read";
  if (!tracker.usable()) return name + " cannot be used: " + tracker.problem();
  const std::string reg = "register " + std::to_string(address);
  if (!answered) return name + " did not answer: " + reg + ": " + tracker.reason();
  std::string text = name + " answered: " + reg + " reads 0x";
  text::appendHexByte(text, value, text::HexCase::Lower);
  char ms[32] = {};
  // The duration becomes fractional milliseconds first, so short reads do not round down to zero:
  // 400000 ns prints as 0.4 ms.
  std::snprintf(ms, sizeof ms, ", %.1f ms",
                std::chrono::duration<double, std::milli>(took).count());
  return text + ms;
}

void LinkTracker::setDevice(std::string name, std::string uri, bool simulated, bool unconfigured,
                            bool otherBoard) {
  // Must be worked out before the members are overwritten and the arguments moved from. A board
  // that was held counts as changed even under the same name and uri, so its old findings are
  // dropped when it becomes free.
  const bool same = name == name_ && uri == uri_ && holder_.empty();
  holder_.clear();
  name_ = std::move(name);
  uri_ = std::move(uri);
  simulated_ = simulated;
  unconfigured_ = unconfigured;
  // Only ever raised here, so setting the same device again cannot hide that the settings are
  // still owed; a full push without a failed access lowers it.
  if (otherBoard) otherBoard_ = true;
  // Lost changes, failedSincePush_ and the last push's count are not reset with the rest: they
  // concern what the panel failed to deliver, and stay until a push goes through.
  if (!same) {
    // What was known of the old board says nothing of the new one.
    answered_ = false;
    failing_ = false;
    failedAccesses_ = 0;
    reason_.clear();
    differences_.clear();
    notReadingBack_ = false;
    readsBack_ = false;
    remadeAfterLoss_.reset();
    problem_.clear();
  }
}

void LinkTracker::setHeld(std::string name, std::string uri, std::string holder) {
  // The holder is stored after this call because setDevice clears it; the other order would lose
  // the Held state.
  setDevice(std::move(name), std::move(uri), false, false, false);
  holder_ = std::move(holder);
}

void LinkTracker::readAnswered() {
  // failedSincePush_ stays as it was: an answer shows the board is there, not that the earlier
  // failed access was made good.
  answered_ = true;
  failing_ = false;
  failedAccesses_ = 0;
}

void LinkTracker::writeSent() {
  // A write has no reply: it proves nothing, but it ends the count of failures in a row.
  failedAccesses_ = 0;
}

void LinkTracker::accessFailed(const std::string& reason, WallTime when) {
  // Only the first failure of a run sets the time. With failures at 14:03:07 and 14:03:09 the
  // operator reads "since 14:03:07", while the reason below is that of the latest.
  if (!failing_) failedSince_ = when;
  failing_ = true;
  answered_ = false;
  reason_ = reason;
  ++failedAccesses_;
  ++failuresInRun_;
  failedSincePush_ = true;
  // The two flags live for different spans: stepFailed_ is cleared after each setting, pushFailed_
  // lasts until the next outermost push begins.
  if (pushDepth_ > 0) pushFailed_ = stepFailed_ = true;
  if (changeDepth_ > 0) changeFailed_ = true;
}

void LinkTracker::accessSkipped() {
  // The failure flags, counters and reason are left alone, so the state still tells of the last
  // access really made.
  if (pushDepth_ > 0) stepFailed_ = true;
  if (changeDepth_ > 0) changeFailed_ = true;
}

void LinkTracker::beginFullPush() {
  // An inner push joins the outer one; resetting here again would forget failures and steps
  // already recorded.
  if (pushDepth_++ > 0) return;
  pushFailed_ = stepFailed_ = false;
  pushStepsSent_ = 0;
  // Whether the board reads back is found again once it holds the whole image.
  notReadingBack_ = false;
}

// A setting one of whose accesses failed is not counted as sent, though the push went on.
void LinkTracker::pushStepDone() {
  if (pushDepth_ == 0) return;
  // If one access of one setting fails in a push of 29 steps, the count ends at 28. Clearing the
  // flag afterwards keeps that failure from being charged to the next setting.
  if (!stepFailed_) ++pushStepsSent_;
  stepFailed_ = false;
}

void LinkTracker::endFullPush() {
  // An end without a begin is ignored, which keeps the depth from going negative, and an inner end
  // only lowers it.
  if (pushDepth_ == 0 || --pushDepth_ > 0) return;
  // A push with a failure keeps every earlier doubt and lost change, and adds how far it got for
  // notInStepWhy to report.
  if (pushFailed_) {
    lastPushSent_ = pushStepsSent_;
    return;
  }
  // Everything that could make state() say NotInStep is dropped together; leaving one behind would
  // keep the board out of step after a complete push. Whether the board answers is not touched, as
  // that is for reads to show.
  lastPushSent_.reset();
  failedSincePush_ = false;
  otherBoard_ = false;
  changesLost_ = 0;
  lostNames_.clear();
  differences_.clear();
  remadeAfterLoss_.reset();
}

void LinkTracker::beginChange(std::string name) {
  // An inner change keeps the outer name and any failure already noted.
  if (changeDepth_++ > 0) return;
  changeFailed_ = false;
  changeName_ = std::move(name);
}

void LinkTracker::endChange() {
  if (changeDepth_ == 0 || --changeDepth_ > 0) return;
  // A change that ends inside a push is not counted as lost, because the push keeps its own
  // account of failed steps.
  if (!changeFailed_ || pushDepth_ > 0) return;
  // The count grows with each lost change but the name is added once: the same switch lost three
  // times gives 3 changes and one name.
  ++changesLost_;
  if (!changeName_.empty() &&
      std::find(lostNames_.begin(), lostNames_.end(), changeName_) == lostNames_.end())
    lostNames_.push_back(changeName_);
}

void LinkTracker::boardCompared(const BoardReading& reading) {
  if (pushDepth_ > 0) return;
  // Only places compared this time are cleared, then refilled with what was found now. If 29 and
  // 30 both differed and a new reading of 29 alone finds it alike, the entry for 30 remains.
  std::erase_if(differences_, [&reading](const auto& d) {
    return std::find(reading.compared.begin(), reading.compared.end(), d.first) !=
           reading.compared.end();
  });
  differences_.insert(differences_.end(), reading.differences.begin(), reading.differences.end());
  // Sorting by place keeps the joined reasons the same from one reading to the next, whatever
  // order the places were read in; takeStateLine would take a reshuffled text for a new reason.
  // Being stable, it keeps entries of one place in their given order.
  std::stable_sort(differences_.begin(), differences_.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  // Only a reading of data registers tells whether they read back.
  if (std::any_of(reading.compared.begin(), reading.compared.end(), [](std::uint8_t a) {
        return a != regs::ControlRegisterA && a != regs::ControlRegisterB;
      }))
    notReadingBack_ = reading.notReadingBack;
  // Once seen, this holds until a different device is set; a later reading that does not show it
  // is no evidence against it.
  if (reading.readsBack) readsBack_ = true;
  // A partial reading cannot rule out a restart, as the registers left out may have lost their
  // values, so all of these conditions must hold together.
  if (reading.wholeImage && !reading.notReadingBack && reading.differences.empty() &&
      remadeProvable_)
    remadeAfterLoss_.reset();
}

void LinkTracker::linkRemade(WallTime lostAt, bool provable) {
  remadeAfterLoss_ = lostAt;
  remadeProvable_ = provable;
}

// The order of the tests is the precedence of the states. After a failed access and then an
// answered read, failing_ is false and answered_ true, but failedSincePush_ still holds, so the
// result is NotInStep and not Connected until a push succeeds.
LinkState LinkTracker::state() const {
  if (held()) return LinkState::Held;
  if (!problem_.empty()) return LinkState::NotUsable;
  if (failing_) return LinkState::NoAnswer;
  // A board just chosen is known to lack the settings before anything is read from it.
  if (otherBoard_) return LinkState::NotInStep;
  if (!answered_) return LinkState::Unchecked;
  if (failedSincePush_ || !differences_.empty() || remadeAfterLoss_) return LinkState::NotInStep;
  return simulated_ ? LinkState::Simulated : LinkState::Connected;
}

std::string LinkTracker::since() const { return clockText(failedSince_); }

namespace {

constexpr const char* kNotReadingBack =
    "This board's settings registers do not read back; only its switches are compared.";

}  // namespace

// Joins every doubt that applies, in a fixed order, with semicolons. takeStateLine compares this
// text with the last one, so a change in wording counts as news.
std::string LinkTracker::notInStepWhy() const {
  std::string why;
  const auto add = [&why](const std::string& part) {
    if (!why.empty()) why += "; ";
    why += part;
  };
  if (otherBoard_) add("another board was chosen and has not been sent the settings");
  if (failedSincePush_) add("an access failed since the settings were last sent");
  if (remadeAfterLoss_) {
    std::string remade = "the link was lost at " + clockText(*remadeAfterLoss_) +
                         " and made again; the board may have restarted";
    // The hint appears only when no comparison can settle the matter. Registers that do not read
    // back are named first as the cause, even if the link was also not provable.
    if (!remadeProvable_ || notReadingBack_)
      remade += notReadingBack_ ? " (its settings do not read back, so only Reset and send all "
                                  "settings ends this)"
                                : " (its settings are not read back, so only Reset and send all "
                                  "settings ends this)";
    add(remade);
  }
  if (lastPushSent_)
    add(std::to_string(*lastPushSent_) + " of " + std::to_string(kPushSteps) +
        " settings were sent");
  for (const auto& d : differences_) add(d.second);
  return why;
}

LinkView LinkTracker::view() const {
  LinkView v;
  v.state = state();
  const std::string words = linkStateRow(v.state).words;
  // Every tip starts with the device and its uri, whatever the state and the hints.
  v.tooltip = "Board \"" + name_ + "\": " + (uri_.empty() ? std::string("no uri") : uri_) + '\n';
  // Ends in a newline so that the states which add more lines can append it as it is; it is empty
  // when nothing was lost.
  const std::string lost = changesLost_ > 0
                               ? lostChangesText(changesLost_, lostNames_, "the board") + ".\n"
                               : std::string();
  switch (v.state) {
    case LinkState::Unchecked:
      v.text = name_ + ": " + words;
      v.tooltip += "Nothing has been read from the board yet.";
      break;
    case LinkState::Connected:
      v.text = name_ + ": " + words;
      v.tooltip += "The board answered the last read, and every setting reached it.";
      if (notReadingBack_) v.tooltip += '\n' + std::string(kNotReadingBack);
      break;
    case LinkState::Simulated:
      v.text = name_ + ": " + (unconfigured_ ? std::string("no board configured") : words);
      v.tooltip += unconfigured_
                       ? "No device table: the panel drives its built-in simulated board, and "
                         "nothing reaches a laser. Add a board with Edit > Select Device..."
                       : "A simulated board: nothing reaches a laser.";
      break;
    case LinkState::NoAnswer:
      v.text = name_ + ": " + words + " " + since();
      v.tooltip += "No answer since " + since() + ": " + reason_ + "\n" +
                   std::to_string(failedAccesses_) +
                   (failedAccesses_ == 1 ? " access" : " accesses") + " failed.";
      // Appended in parts: GCC 12 at -O3 misreads "\n" + std::string&& as an overlap.
      if (!lost.empty()) {
        v.tooltip += '\n';
        // The closing newline is cut off, as this is the last line of the tip.
        v.tooltip += lost.substr(0, lost.size() - 1);
      }
      break;
    case LinkState::NotInStep:
      v.text = name_ + ": " + words;
      v.tooltip +=
          "The board answers, but may not hold what the panel shows: " + notInStepWhy() + ".\n";
      v.tooltip += lost;
      if (notReadingBack_) v.tooltip += std::string(kNotReadingBack) + '\n';
      v.tooltip += "Reset and send all settings puts them on the board.";
      break;
    case LinkState::NotUsable:
      v.text = name_ + ": " + words;
      v.tooltip += "The uri cannot be used: " + problem_ + ". Nothing is sent to this board.\n";
      v.tooltip += lost;
      v.tooltip += "Choose a board or correct its uri with Edit > Select Device...";
      break;
    case LinkState::Held:
      v.text = name_ + ": " + words;
      v.tooltip += "Held by " + holder_ +
                   ": this panel sends the board nothing. Choose another board with Edit > "
                   "Select Device...";
      break;
  }
  return v;
}

std::optional<std::string> LinkTracker::takeStateLine() {
  const LinkState now = state();
  // Returns before reported_ is touched, so a spell of Unchecked leaves no trace and the next
  // state is compared with the last one that counted.
  if (now == LinkState::Unchecked) return std::nullopt;
  const std::optional<LinkState> before = std::exchange(reported_, now);
  // While not in step, a new reason is a line of its own: each setting found to differ
  // is told where the operator looks.
  const std::string why = now == LinkState::NotInStep   ? notInStepWhy()
                          : now == LinkState::NotUsable ? uri_ + '\n' + problem_
                                                        : std::string();
  // Done apart from the test below so that the new reason is stored on each call that gets here;
  // inside that condition it could be skipped when the state had changed.
  const bool newReason = std::exchange(reportedWhy_, why) != why;
  if (before == now && !newReason) return std::nullopt;
  const std::string board = "Tarnwick: board \"" + name_ + "\"";
  switch (now) {
    case LinkState::NoAnswer:
      return board + " (" + uri_ + "): no answer since " + since() + ": " + reason_;
    case LinkState::NotInStep:
      // Coming back from silence is told as such, with the lost changes if there are any; every
      // other way into this state lists the reasons.
      if (before == LinkState::NoAnswer)
        return board + " answers again; " +
               (changesLost_ > 0 ? lostChangesText(changesLost_, lostNames_, "it")
                                 : std::string("it may not hold the panel's settings")) +
               ": press Reset to send all settings";
      return board + " may not hold the panel's settings (" + notInStepWhy() +
             "): press Reset to send all settings";
    case LinkState::Connected:
      if (!before) return std::nullopt;  // a healthy start says nothing
      return board + " (" + uri_ + ") is connected and holds every setting sent";
    case LinkState::Simulated:
      // The built-in board is announced even at the start, unlike a simulated board from the
      // table, so that nobody takes it for a real one.
      if (unconfigured_ && !before)
        return "Tarnwick: no board configured: the panel drives the built-in simulated board \"" +
               name_ + "\"";
      if (!before) return std::nullopt;
      return board + " (" + uri_ + ") answers again and holds every setting sent";
    case LinkState::NotUsable:
      return board + " (" + uri_ + ") cannot be used: " + problem_ +
             ": choose a board or correct its uri with Edit > Select Device...";
    case LinkState::Held:
      return board + " (" + uri_ + ") is held by " + holder_ +
             ": this panel sends it nothing; choose another board with Edit > Select Device...";
    // Already returned above; the case is listed so that the switch names every state.
    case LinkState::Unchecked:
      break;
  }
  return std::nullopt;
}

}  // namespace tarnwick::device
