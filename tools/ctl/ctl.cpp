// tarnwick-ctl: one request to a running panel through its control socket, and its
// reply in plain text (or as the raw JSON line). The panel does the work, with the
// same checks as the window; this tool only finds the panel and words the answer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lock/PanelLock.h"
#include "app/version/Version.h"
#include "history/Journal.h"
#include "history/Record.h"
#include "remote/Json.h"
#include "remote/Names.h"
#include "remote/Protocol.h"

namespace {

using tarnwick::remote::Json;
using tarnwick::remote::JsonArray;
using tarnwick::remote::JsonObject;

constexpr const char* kSynopsis =
    "Usage: tarnwick-ctl [--dir DIR | --socket PATH] [--json] [--from TEXT] COMMAND [ARGUMENT...]";

constexpr const char* kUsageHead =
    R"(Usage: tarnwick-ctl [--dir DIR | --socket PATH] [--json] [--from TEXT] COMMAND [ARGUMENT...]

Drives the Tarnwick panel running in the current directory (or DIR) through its control
socket: the same window, board and checks as the operator's own typing and clicks.

Commands:
)";

// tarnwick-ctl's own commands, after the panel's requests.
constexpr const char* kUsageCommands =
    R"(  history [--since TIME]   the changes recorded for the directory, oldest first; no
                           panel needs to run. TIME: 2026-12-25, 2026-12-25T14:03,
                           14:03 (today) or 2026-12-25T14:03:07+01:00
  list                     the running panels: directory, device, pid
)";

constexpr const char* kUsageTail = R"(
Options:
  --dir DIR      the panel started in DIR instead of the current directory
  --socket PATH  the panel listening at PATH
  --json         print the panel's replies as they are, one JSON object per line
  --from TEXT    words the change record keeps with this request's changes
  --help         show this text and exit
  --version      show the version and exit

Exit status: 0 on success, 1 when the panel refused the request (the reason is on
standard error), 2 on a wrong command line or when no panel answers, 3 when the panel
took the change but some access of it did not reach the board (the link's state and
reason are on standard error), 4 when the panel closed while watch ran (a script may
start watch again).
See tarnwick-ctl(1).

A switch answers to two names, each with values of its own: its check box's name
takes on or off ("Lock=on", "PIDCurrentEnable=off"), its name in the settings record
and in tarnwick-config takes 0 or 1 ("Locked=1", "PIDCurrentDisabled=1"); a value of
the other name is a wrong command line. The panel answers in the window's names, and
in a record name where one was asked for.
)";

namespace r = tarnwick::remote;

// The words a member takes on the command line.
std::string_view argumentWords(r::Argument a) {
  switch (a) {
    case r::Argument::Names:
      return "[NAME...]";
    case r::Argument::Values:
      return "NAME=VALUE...";
    case r::Argument::Switches:
      return "NAME=on|off...";
    case r::Argument::Parameter:
      return "NAME";
    case r::Argument::Direction:
      return "up|down";
    case r::Argument::Place:
      return "PLACE";
    case r::Argument::Path:
      return "FILE";
  }
  return "?";
}

// Whether the member takes the rest of the command line.
bool takesTheRest(r::Argument a) {
  return a == r::Argument::Names || a == r::Argument::Values || a == r::Argument::Switches;
}

// A request tarnwick-ctl offers as a command; nullptr for any other word.
const r::RequestKind* findCommand(std::string_view command) {
  const r::RequestKind* kind = r::FindRequestKind(command);
  return kind && !kind->help.empty() ? kind : nullptr;
}

std::string usage() {
  constexpr std::size_t kColumn = 27;  // where a command's words begin
  std::string commands;
  for (const r::RequestKind& k : r::kRequests) {
    if (k.help.empty()) continue;
    std::string line = "  " + std::string(k.name);
    for (const r::Member& m : k.members)
      if (!m.key.empty()) (line += ' ') += argumentWords(m.argument);
    line.resize(std::max(kColumn, line.size() + 2), ' ');
    for (const char ch : k.help)
      line += ch == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, ch);
    commands += line + "\n";
  }
  return std::string(kUsageHead) + commands + kUsageCommands + kUsageTail + "\n" +
         r::FlagNameTable("  ");
}

// A request and a reply are bounded: a full push over a slow link takes seconds, never this.
constexpr int kReplyTimeoutMs = 60000;
// A panel takes a connection at once, even in the middle of a push.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kConnectRetryMs = 20;

[[noreturn]] void usageError(const std::string& why) {
  std::fprintf(stderr, "tarnwick-ctl: %s\n%s\nTry 'tarnwick-ctl --help'.\n", why.c_str(),
               kSynopsis);
  std::exit(2);
}

[[noreturn]] void noPanel(const std::string& why) {
  std::fprintf(stderr, "tarnwick-ctl: %s\n", why.c_str());
  std::exit(2);
}

bool writeOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

class Connection {
 public:
  // Connects, or says why not; empty reason on success.
  std::string open(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return "the socket path is too long: " + path;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return std::strerror(errno);
    if (std::string why = connectWithin(a, kConnectTimeoutMs); !why.empty()) return why;
    // The rest waits in poll with its own limits; sends block as before.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::strerror(errno);
    return {};
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Whether open failed because the panel took no connection in time.
  bool hung() const { return hung_; }

  bool send(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next line; nullopt when the panel closed the connection or timeoutMs passed
  // (negative: no limit).
  std::optional<std::string> readLine(int timeoutMs) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // A panel that hangs takes no connection: its listen queue fills, and a blocking
  // connect would wait for it for ever.
  std::string connectWithin(const sockaddr_un& a, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto left = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
    };
    const std::string late =
        "took no connection within " + std::to_string(timeoutMs / 1000) + " s; it may be hung";
    for (;;) {
      if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return {};
      if (errno == EINTR) continue;
      if (errno == EINPROGRESS) {
        pollfd p{fd_, POLLOUT, 0};
        int ready = 0;
        do ready = ::poll(&p, 1, left());
        while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::strerror(errno);
        if (ready == 0) {
          hung_ = true;
          return late;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          return std::strerror(errno);
        return error == 0 ? std::string() : std::strerror(error);
      }
      // A Unix socket whose queue is full says so at once; it is tried again until the
      // time is up.
      if (errno != EAGAIN) return std::strerror(errno);
      const int wait = std::min(left(), kConnectRetryMs);
      if (wait <= 0) {
        hung_ = true;
        return late;
      }
      ::poll(nullptr, 0, wait);
    }
  }

  int fd_ = -1;
  bool hung_ = false;
  std::string buffer_;
};

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf))
    noPanel("cannot find the current directory to make \"" + path + "\" absolute");
  return path == "." ? std::string(buf) : std::string(buf) + "/" + path;
}

// How a value reads in plain text: a switch as on or off.
std::string plain(const Json& v) {
  if (const auto* b = v.as<bool>()) return *b ? "on" : "off";
  if (const auto* s = v.as<std::string>()) return *s;
  return tarnwick::remote::WriteJson(v);
}

// The values of the names the request gave (all of them when it gave none).
std::string plainValues(const Json* values, const Json& request) {
  const Json* asked = request.find("values");
  const auto* names = asked ? asked->as<JsonObject>() : nullptr;
  const auto wanted = [&](const std::string& name) {
    if (!names) return true;
    for (const auto& m : *names)
      if (m.first == name) return true;
    return false;
  };
  std::string out;
  if (const auto* o = values ? values->as<JsonObject>() : nullptr)
    for (const auto& [name, value] : *o)
      if (wanted(name)) out += name + " = " + plain(value) + "\n";
  return out;
}

// "  LINE" for each line of the reason; nothing for an empty one.
std::string indentedReason(const std::string& reason) {
  std::string out;
  std::size_t start = 0;
  while (start < reason.size()) {
    std::size_t end = reason.find('\n', start);
    if (end == std::string::npos) end = reason.size();
    if (end > start) out += "  " + reason.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string plainState(const Json& reply) {
  std::string out;
  const auto field = [&](const char* key) {
    const Json* v = reply.find(key);
    return v ? plain(*v) : std::string();
  };
  out += "device: " + field("device") + "\n";
  out += "uri: " + field("uri") + "\n";
  if (const Json* link = reply.find("link")) {
    const Json* state = link->find("state");
    const Json* reason = link->find("reason");
    out += "link: " + (state ? plain(*state) : std::string()) + "\n";
    // A reason of several lines goes below, indented, so none runs into a bracket.
    if (reason) out += indentedReason(plain(*reason));
  }
  if (const Json* scan = reply.find("scan")) {
    const Json* rate = scan->find("rate");
    const Json* step = scan->find("step");
    const Json* divider = scan->find("divider");
    out += "scan: " + (rate ? plain(*rate) : std::string()) + " (step " +
           (step ? plain(*step) : "?") + ", divider " + (divider ? plain(*divider) : "?") + ")\n";
  }
  out += "file: " + field("file") + "\n";
  out += "pid: " + field("pid") + "\n";
  out += "directory: " + field("directory") + "\n";
  return out;
}

// "14:03:07 window: PIDPiezoP = 12", "14:03:07 link: no answer: connection refused".
std::string plainEvent(const Json& event) {
  const Json* kind = event.find("event");
  const std::string k = kind ? plain(*kind) : "?";
  const Json* time = event.find("time");
  const std::string* t = time ? time->as<std::string>() : nullptr;
  const std::string clock = t && t->size() >= 19 ? t->substr(11, 8) + " " : std::string();
  if (k == "link") {
    const Json* state = event.find("state");
    const Json* why = event.find("why");
    const std::string reason = why ? plain(*why) : std::string();
    return clock + "link: " + (state ? plain(*state) : "?") +
           (reason.empty() ? std::string() : ": " + reason) + "\n";
  }
  const Json* source = event.find("source");
  const auto from = source ? tarnwick::history::SourceFromJson(*source) : std::nullopt;
  const std::string who = (from ? tarnwick::history::SourceText(*from) : "?") + ": ";
  const Json* action = event.find("action");
  const std::string why =
      action && plain(*action) != k ? " (" + plain(*action) + ")" : std::string();
  if (k == "commit" || k == "switch") {
    const Json* name = event.find("name");
    const Json* value = event.find("value");
    return clock + who + (name ? plain(*name) : "") + " = " + (value ? plain(*value) : "") + why +
           "\n";
  }
  if (k == "load") {
    const Json* path = event.find("path");
    return clock + who + "load " + (path ? plain(*path) : "") + "\n";
  }
  return clock + who + k + "\n";
}

// One request on an open connection; prints the answer and returns the exit status.
int ask(Connection& c, const Json& request, bool json, const r::RequestKind& kind) {
  if (!c.send(tarnwick::remote::WriteJson(request) + "\n"))
    noPanel("the panel closed the connection");
  const auto line = c.readLine(kReplyTimeoutMs);
  if (!line) noPanel("no reply from the panel");
  auto parsed = tarnwick::remote::ParseJson(*line);
  const Json* reply = std::get_if<Json>(&parsed);
  if (!reply) noPanel("the panel's reply is not JSON: " + *line);
  const Json* ok = reply->find("ok");
  const bool good = ok && ok->as<bool>() && *ok->as<bool>();
  if (json) {
    if (!writeOut(*line + "\n")) return 2;
  } else if (!good) {
    const Json* error = reply->find("error");
    std::fprintf(stderr, "tarnwick-ctl: %s\n", error ? plain(*error).c_str() : line->c_str());
  } else {
    std::string text;
    if (kind.shown == r::Shown::Values)
      text = plainValues(reply->find("values"), request);
    else if (kind.shown == r::Shown::Stepped)
      text = plain(*reply->find("name")) + " = " + plain(*reply->find("value")) + "\n";
    else if (kind.shown == r::Shown::State)
      text = plainState(*reply);
    if (!writeOut(text)) return 2;
  }
  if (!good) return 1;
  if (const Json* reached = reply->find("reached");
      reached && reached->as<bool>() && !*reached->as<bool>()) {
    const Json* link = reply->find("link");
    const Json* text = link ? link->find("text") : nullptr;
    const Json* reason = link ? link->find("reason") : nullptr;
    std::fprintf(stderr,
                 "tarnwick-ctl: the panel took the change, but not all of it reached the board "
                 "(%s)\n%s\n",
                 text ? plain(*text).c_str() : "no link state",
                 reason ? plain(*reason).c_str() : "");
    return 3;
  }
  if (kind.shown != r::Shown::Events) return 0;
  while (const auto event = c.readLine(-1)) {
    auto e = tarnwick::remote::ParseJson(*event);
    const Json* ev = std::get_if<Json>(&e);
    if (!writeOut(json || !ev ? *event + "\n" : plainEvent(*ev))) return 2;
  }
  // The panel went: said, with its own status, so that a script can start watch again.
  const std::time_t now = std::time(nullptr);
  const std::string clock =
      tarnwick::history::ClockText(now, tarnwick::history::LocalZoneSeconds(now));
  if (!json && !writeOut(clock + " panel closed\n")) return 2;
  std::fprintf(stderr, "tarnwick-ctl: the panel closed\n");
  return 4;
}

// "NAME=VALUE" split at the first '='.
std::pair<std::string, std::string> pair(const std::string& arg, const char* command) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0)
    usageError(std::string(command) + " takes NAME=VALUE, not \"" + arg + "\"");
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// "NAME=VALUE"s as the values of set or switch. A switch's value is checked here
// against its name's vocabulary, in the words of the command line; the panel checks
// everything else.
Json values(const std::string& command, r::Argument form, const std::vector<std::string>& args) {
  if (args.empty()) usageError(command + " takes " + std::string(argumentWords(form)));
  JsonObject values;
  for (const std::string& a : args) {
    auto [name, text] = pair(a, command.c_str());
    if (const r::NamedSetting* n = r::FindSetting(name); n && n->toggle) {
      const std::optional<bool> checked = r::CheckedForText(*n, text);
      if (!checked) usageError(r::FlagValueRefusal(*n, "\"" + text + "\""));
      if (n->kind == r::SettingKind::Flag)
        values.emplace_back(name, std::int64_t{text == "1"});
      else
        values.emplace_back(name, *checked);
      continue;
    }
    std::int64_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text == "on" || text == "off")
      values.emplace_back(name, text == "on");
    else if (res.ec == std::errc() && res.ptr == text.data() + text.size())
      values.emplace_back(name, v);
    else
      usageError("the value of " + name + " is an integer, or on or off, not \"" + text + "\"");
  }
  return values;
}

// One word of the command line as the member's value.
Json argument(r::Argument a, const std::string& word) {
  switch (a) {
    case r::Argument::Direction:
      if (word != "up" && word != "down") usageError("step goes up or down, not \"" + word + "\"");
      return word;
    case r::Argument::Place: {
      std::int64_t place = 0;
      const auto res = std::from_chars(word.data(), word.data() + word.size(), place);
      if (res.ec != std::errc() || res.ptr != word.data() + word.size())
        usageError("the place is a whole number, not \"" + word + "\"");
      return place;
    }
    case r::Argument::Path:
      return absolute(word);
    default:
      return word;
  }
}

Json request(const r::RequestKind& kind, const std::vector<std::string>& args) {
  const std::string command(kind.name);
  JsonObject out{{"op", command}};
  std::size_t words = 0;
  for (const r::Member& m : kind.members) {
    if (m.key.empty()) continue;
    if (!takesTheRest(m.argument)) {
      ++words;
      continue;
    }
    if (m.argument == r::Argument::Names) {
      if (args.empty()) return out;  // all of them
      JsonArray names;
      for (const std::string& a : args) names.emplace_back(a);
      out.emplace_back(m.key, std::move(names));
    } else {
      out.emplace_back(m.key, values(command, m.argument, args));
    }
    return out;
  }
  if (args.size() != words)
    usageError(command + " takes " + std::to_string(words) + " argument" + (words == 1 ? "" : "s"));
  std::size_t k = 0;
  for (const r::Member& m : kind.members)
    if (!m.key.empty()) out.emplace_back(m.key, argument(m.argument, args[k++]));
  return out;
}

// Every panel with a socket in the directory where this user's panels keep theirs.
int list(bool json) {
  const tarnwick::lock::Directory dir = tarnwick::lock::chooseDirectory();
  if (dir.path.empty()) noPanel("no directory for panels' sockets: " + dir.problem);
  DIR* d = ::opendir(dir.path.c_str());
  if (!d) noPanel("cannot read " + dir.path + ": " + std::strerror(errno));
  std::vector<std::string> sockets;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.starts_with("tarnwick-") && name.ends_with(".sock"))
      sockets.push_back(dir.path + "/" + std::string(name));
  }
  ::closedir(d);
  std::string out;
  for (const std::string& path : sockets) {
    Connection c;
    if (!c.open(path).empty() || !c.send("{\"op\":\"state\"}\n")) continue;  // a dead panel's
    const auto line = c.readLine(kReplyTimeoutMs);
    if (!line) continue;
    if (json) {
      out += *line + "\n";
      continue;
    }
    auto parsed = tarnwick::remote::ParseJson(*line);
    const Json* reply = std::get_if<Json>(&parsed);
    if (!reply) continue;
    const auto field = [&](const char* key) {
      const Json* v = reply->find(key);
      return v ? plain(*v) : std::string("?");
    };
    out += field("directory") + "\t" + field("device") + "\t" + field("pid") + "\n";
  }
  return writeOut(out) ? 0 : 2;
}

// A --since TIME as seconds since the epoch: a date, a date and time, or a time today,
// in local time; or a time with its zone as the journal writes it.
std::optional<std::int64_t> sinceTime(const std::string& text) {
  if (auto exact = tarnwick::history::ParseTimeText(text)) return exact;
  std::tm tm{};
  const std::time_t now = std::time(nullptr);
  ::localtime_r(&now, &tm);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  const char* t = text.c_str();
  const auto whole = [&](int fields, int wanted) {
    return fields == wanted && static_cast<std::size_t>(used) == text.size();
  };
  if (whole(std::sscanf(t, "%4d-%2d-%2d%n", &y, &mo, &d, &used), 3)) {
  } else if (used = 0,
             whole(std::sscanf(t, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used),
                   6) ||
                 (used = 0,
                  whole(std::sscanf(t, "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used), 5))) {
  } else if (used = 0, whole(std::sscanf(t, "%2d:%2d:%2d%n", &h, &mi, &sec, &used), 3) ||
                           (used = 0, whole(std::sscanf(t, "%2d:%2d%n", &h, &mi, &used), 2))) {
    y = tm.tm_year + 1900;
    mo = tm.tm_mon + 1;
    d = tm.tm_mday;
  } else {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::tm local{};
  local.tm_year = y - 1900;
  local.tm_mon = mo - 1;
  local.tm_mday = d;
  local.tm_hour = h;
  local.tm_min = mi;
  local.tm_sec = sec;
  local.tm_isdst = -1;
  const std::time_t at = std::mktime(&local);
  if (at == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

// "2026-12-25 14:03:07+01:00  tarnwick-ctl (pid 4242)  PIDPiezoP 27 → 12".
std::string plainEntry(const tarnwick::history::Entry& e) {
  namespace h = tarnwick::history;
  std::string time = h::TimeText(e.unixSeconds, e.zoneSeconds);
  time[10] = ' ';
  std::string changes = h::ChangesText(e);
  if (!e.changes.empty() && !e.action.empty() && !e.full) changes += " (" + e.action + ")";
  return time + "  " + h::SourceText(e.source) + "  " + changes +
         (e.reached ? "" : "  [did not reach the board]") + "\n";
}

// The journal of the directory, read without a panel.
int history(const std::string& startDir, const std::vector<std::string>& args, bool json) {
  std::optional<std::int64_t> since;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--json") {
      json = true;
    } else if (args[k] == "--since") {
      if (k + 1 >= args.size()) usageError("--since needs a time");
      since = sinceTime(args[++k]);
      if (!since)
        usageError("--since takes 2026-12-25, 2026-12-25T14:03 or 14:03, not \"" + args[k] + "\"");
    } else {
      usageError("history takes [--since TIME] [--json], not \"" + args[k] + "\"");
    }
  }
  char* canonical = ::realpath(startDir.c_str(), nullptr);
  if (!canonical) noPanel("cannot find the directory " + startDir + ": " + std::strerror(errno));
  const std::string path = canonical;
  std::free(canonical);
  const std::string state = tarnwick::history::StateDirectory();
  if (state.empty()) noPanel("no state directory: neither XDG_STATE_HOME nor HOME is set");
  const auto entries = tarnwick::history::ReadJournal(state, path, 0);
  if (entries.empty())
    std::fprintf(stderr, "tarnwick-ctl: no change is recorded for %s (in %s)\n", path.c_str(),
                 state.c_str());
  struct stat st {};
  tarnwick::history::Place place{path, 0, 0};
  if (::stat(path.c_str(), &st) == 0) {
    place.device = static_cast<std::uint64_t>(st.st_dev);
    place.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  std::string out;
  for (const auto& e : entries) {
    if (since && e.unixSeconds < *since) continue;
    out += json ? tarnwick::history::EncodeEntry(e, place) : plainEntry(e);
  }
  return writeOut(out) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> dir, socket, from;
  bool json = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return writeOut(usage()) ? 0 : 2;
    if (arg == "--version") return writeOut(tarnwick::versionText("tarnwick-ctl")) ? 0 : 2;
    if (arg == "--json") {
      json = true;
    } else if (arg == "--from") {
      if (i + 1 >= argc) usageError("--from needs a text");
      from = argv[++i];
    } else if (arg == "--dir" || arg == "--socket") {
      if (i + 1 >= argc) usageError(std::string(arg) + " needs a value");
      if (dir || socket) usageError("--dir and --socket are given once, and not both");
      (arg == "--dir" ? dir : socket) = argv[++i];
    } else if (arg.starts_with('-')) {
      usageError("unknown option \"" + std::string(arg) + "\"");
    } else {
      break;
    }
  }
  if (i >= argc) usageError("a command is missing");
  const std::string command = argv[i++];
  const std::vector<std::string> args(argv + i, argv + argc);
  if (command == "list") {
    if (!args.empty()) usageError("list takes no argument");
    if (dir || socket) usageError("list takes neither --dir nor --socket");
    return list(json);
  }
  if (command == "history") {
    if (socket) usageError("history reads the journal of a directory: give --dir, not --socket");
    return history(dir.value_or("."), args, json);
  }
  const r::RequestKind* kind = findCommand(command);
  if (!kind) usageError("unknown command \"" + command + "\"");
  Json req = request(*kind, args);
  if (from) std::get<JsonObject>(req.value).emplace_back("from", *from);

  std::string path = socket.value_or("");
  const std::string startDir = dir.value_or(".");
  if (path.empty()) {
    const auto files = tarnwick::lock::panelFiles(startDir);
    if (files.directory.path.empty())
      noPanel("no directory for panels' sockets: " + files.directory.problem);
    if (files.socket.empty())
      noPanel("cannot look at the directory " + startDir + ": " + std::strerror(errno));
    path = files.socket;
  }
  Connection c;
  if (const std::string why = c.open(path); !why.empty()) {
    if (c.hung())
      noPanel((socket ? "the panel at " + path : "the panel in " + absolute(startDir)) + " " + why);
    noPanel(socket ? "no panel answers at " + path + " (" + why + ")"
                   : "no panel runs in " + absolute(startDir) + " (" + why + ")");
  }
  return ask(c, req, json, *kind);
}
