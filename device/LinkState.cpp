#include "device/LinkState.h"

#include "device/map/RegisterMap.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace tarnwick::device {

std::string clockText(LinkTracker::WallTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16] = {};
  if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) return "?";
  return text;
}

void LinkTracker::setDevice(std::string name, std::string uri, bool simulated, bool unconfigured,
                            bool otherBoard) {
  const bool same = name == name_ && uri == uri_;
  name_ = std::move(name);
  uri_ = std::move(uri);
  simulated_ = simulated;
  unconfigured_ = unconfigured;
  if (otherBoard) otherBoard_ = true;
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
  }
}

void LinkTracker::readAnswered() {
  answered_ = true;
  failing_ = false;
  failedAccesses_ = 0;
}

void LinkTracker::writeSent() {
  // A write has no reply: it proves nothing, but it ends the count of failures in a row.
  failedAccesses_ = 0;
}

void LinkTracker::accessFailed(const std::string& reason, WallTime when) {
  if (!failing_) failedSince_ = when;
  failing_ = true;
  answered_ = false;
  reason_ = reason;
  ++failedAccesses_;
  failedSincePush_ = true;
  if (pushDepth_ > 0) pushFailed_ = true;
  if (changeDepth_ > 0) changeFailed_ = true;
}

void LinkTracker::beginFullPush() {
  if (pushDepth_++ > 0) return;
  pushFailed_ = false;
  pushStepsSent_ = 0;
  // Whether the board reads back is found again once it holds the whole image.
  notReadingBack_ = false;
}

void LinkTracker::pushStepDone() {
  if (pushDepth_ > 0 && !pushFailed_) ++pushStepsSent_;
}

void LinkTracker::endFullPush() {
  if (pushDepth_ == 0 || --pushDepth_ > 0) return;
  if (pushFailed_) {
    lastPushSent_ = pushStepsSent_;
    return;
  }
  lastPushSent_.reset();
  failedSincePush_ = false;
  otherBoard_ = false;
  changesLost_ = 0;
  differences_.clear();
  remadeAfterLoss_.reset();
}

void LinkTracker::beginChange() {
  if (changeDepth_++ == 0) changeFailed_ = false;
}

void LinkTracker::endChange() {
  if (changeDepth_ == 0 || --changeDepth_ > 0) return;
  if (changeFailed_ && pushDepth_ == 0) ++changesLost_;
}

void LinkTracker::boardCompared(const BoardReading& reading) {
  if (pushDepth_ > 0) return;
  std::erase_if(differences_, [&reading](const auto& d) {
    return std::find(reading.compared.begin(), reading.compared.end(), d.first) !=
           reading.compared.end();
  });
  differences_.insert(differences_.end(), reading.differences.begin(), reading.differences.end());
  std::stable_sort(differences_.begin(), differences_.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  // Only a reading of data registers tells whether they read back.
  if (std::any_of(reading.compared.begin(), reading.compared.end(), [](std::uint8_t a) {
        return a != regs::ControlRegisterA && a != regs::ControlRegisterB;
      }))
    notReadingBack_ = reading.notReadingBack;
  if (reading.readsBack) readsBack_ = true;
  if (reading.wholeImage && !reading.notReadingBack && reading.differences.empty() &&
      remadeProvable_)
    remadeAfterLoss_.reset();
}

void LinkTracker::linkRemade(WallTime lostAt, bool provable) {
  remadeAfterLoss_ = lostAt;
  remadeProvable_ = provable;
}

LinkState LinkTracker::state() const {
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

std::string changesText(int n) { return n == 1 ? "1 change" : std::to_string(n) + " changes"; }

}  // namespace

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
  const std::string where = uri_.empty() ? std::string() : uri_ + "\n";
  switch (v.state) {
    case LinkState::Unchecked:
      v.text = name_ + ": not checked yet";
      v.tooltip = where + "Nothing has been read from the board yet.";
      break;
    case LinkState::Connected:
      v.text = name_ + ": connected";
      v.tooltip = where + "The board answered the last read, and every setting reached it.";
      if (notReadingBack_) v.tooltip += '\n' + std::string(kNotReadingBack);
      break;
    case LinkState::Simulated:
      v.text = unconfigured_ ? name_ + ": no board configured" : name_ + ": simulated";
      v.tooltip =
          where + (unconfigured_
                       ? "No device table: the panel drives its built-in simulated board, and "
                         "nothing reaches a laser. Add a board with Select Device..."
                       : "A simulated board: nothing reaches a laser.");
      break;
    case LinkState::NoAnswer:
      v.text = name_ + ": no answer since " + since();
      v.tooltip = where + "No answer since " + since() + ": " + reason_ + "\n" +
                  std::to_string(failedAccesses_) +
                  (failedAccesses_ == 1 ? " access" : " accesses") + " failed.";
      // Appended in parts: GCC 12 at -O3 misreads "\n" + std::string&& as an overlap.
      if (changesLost_ > 0) {
        v.tooltip += '\n';
        v.tooltip += changesText(changesLost_) + " did not reach the board.";
      }
      break;
    case LinkState::NotInStep:
      v.text = name_ + ": not in step";
      v.tooltip = where +
                  "The board answers, but may not hold what the panel shows: " + notInStepWhy() +
                  ".\n";
      if (changesLost_ > 0) v.tooltip += changesText(changesLost_) + " did not reach the board.\n";
      if (notReadingBack_) v.tooltip += std::string(kNotReadingBack) + '\n';
      v.tooltip += "Reset and send all settings puts them on the board.";
      break;
  }
  return v;
}

std::optional<std::string> LinkTracker::takeStateLine() {
  const LinkState now = state();
  if (now == LinkState::Unchecked) return std::nullopt;
  const std::optional<LinkState> before = std::exchange(reported_, now);
  // While not in step, a new reason is a line of its own: each setting found to differ
  // is told where the operator looks.
  const std::string why = now == LinkState::NotInStep ? notInStepWhy() : std::string();
  const bool newReason = std::exchange(reportedWhy_, why) != why;
  if (before == now && !newReason) return std::nullopt;
  const std::string board = "Tarnwick: board \"" + name_ + "\"";
  switch (now) {
    case LinkState::NoAnswer:
      return board + " (" + uri_ + "): no answer since " + since() + ": " + reason_;
    case LinkState::NotInStep:
      if (before == LinkState::NoAnswer)
        return board + " answers again; " +
               (changesLost_ > 0 ? changesText(changesLost_) + " did not reach it"
                                 : std::string("it may not hold the panel's settings")) +
               ": press Reset to send all settings";
      return board + " may not hold the panel's settings (" + notInStepWhy() +
             "): press Reset to send all settings";
    case LinkState::Connected:
      if (!before) return std::nullopt;  // a healthy start says nothing
      return board + " (" + uri_ + ") is connected and holds every setting sent";
    case LinkState::Simulated:
      if (unconfigured_ && !before)
        return "Tarnwick: no board configured: the panel drives the built-in simulated board \"" +
               name_ + "\"";
      if (!before) return std::nullopt;
      return board + " (" + uri_ + ") answers again and holds every setting sent";
    case LinkState::Unchecked:
      break;
  }
  return std::nullopt;
}

}  // namespace tarnwick::device
