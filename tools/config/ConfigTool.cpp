/*
 * Shows, compares and edits a panel configuration file from the command line. RunConfigTool parses
 * the arguments, hands over to one command function and turns a thrown Failure into a message and
 * exit status 2. File bytes pass through LoadFromBytes into settings already filled with defaults,
 * and those are encoded into a full image before being printed, compared or written, so a short
 * file is treated as a load would complete it. One static table of entries, built from the config
 * layout, drives name lookup, printing, comparison and the ranges in the help. The writing
 * commands check the arguments and the panel's lock before the file is replaced.
 */
#include "tools/config/ConfigTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "app/lock/PanelLock.h"
#include "app/version/Version.h"
#include "config/ConfigFile.h"
#include "control/ScanTiming.h"
#include "platform/text/hex.h"
#include "platform/vcl/core/exception.h"
#include "platform/vcl/core/strtoint.h"
#include "remote/Json.h"
#include "remote/Names.h"

namespace tarnwick::configtool {
namespace {

using config::ConfigImage;
using config::kConfigImageSize;
using config::SlotKind;

constexpr std::string_view kTool = "tarnwick-config";

// What the panel's commit enforces, or for flags and the waveform choice the values the
// panel writes: the catalogue's bounds.
std::optional<Range> rangeOf(const config::ConfigSlot& slot) {
  // A slot without a catalogue setting has no bounds; ParseAssignment takes the empty result to
  // mean that it cannot be set.
  if (!slot.setting) return std::nullopt;
  return Range{slot.setting->min, slot.setting->max};
}

// Folds neighbouring spare slots into one entry named after the first: spare slots at offsets 21,
// 22 and 23 become Spare21 with size 3. The merge looks only at the kind of the previous entry, so
// it relies on the layout being in offset order and on each spare slot being one byte.
std::vector<Entry> buildEntries() {
  std::vector<Entry> entries;
  for (const config::ConfigSlot& slot : config::ConfigLayout()) {
    if (slot.kind == SlotKind::Spare && !entries.empty() &&
        entries.back().kind == SlotKind::Spare) {
      ++entries.back().size;
      continue;
    }
    if (slot.kind == SlotKind::Spare) {
      entries.push_back(
          {"Spare" + std::to_string(slot.offset), slot.kind, slot.offset, 1, nullptr});
    } else {
      // The entry keeps the slot's address, so the layout must live as long as the table. A null
      // slot, as on spare entries, is what marks bytes that cannot be set.
      entries.push_back({std::string(slot.name), slot.kind, slot.offset, slot.size(), &slot});
    }
  }
  return entries;
}

// Matches the exact name, case included. The pointer goes into the static table, so it stays valid
// and two lookups of one setting give the same address, which set relies on to find duplicates.
const Entry* findEntry(std::string_view name) {
  for (const Entry& entry : Entries())
    if (entry.name == name) return &entry;
  return nullptr;
}

// The lowest byte is stored first: 2C 01 00 00 gives 44 + 256 = 300, and FF FF FF FF gives -1.
// Assembling in an unsigned value keeps the shift of a high top byte from overflowing a signed
// type.
std::int32_t int32At(const ConfigImage& image, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{image[offset + i]} << (8 * i);
  return static_cast<std::int32_t>(v);
}

// Compares stored bytes, not meanings: a flag stored as 1 and one stored as 2 differ here although
// the panel takes both as set.
bool sameBytes(const ConfigImage& a, const ConfigImage& b, const Entry& entry) {
  const auto first = static_cast<std::ptrdiff_t>(entry.offset);
  const auto last = static_cast<std::ptrdiff_t>(entry.offset + entry.size);
  return std::equal(a.begin() + first, a.begin() + last, b.begin() + first);
}

// For text output: a file name may hold control bytes that would drive the terminal.
std::string printable(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative and count as below
    // 0x20. Through unsigned char such bytes, UTF-8 text among them, pass unchanged, while a tab
    // becomes \x09.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      tarnwick::text::appendHexByte(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// Integers and flags are valid JSON numbers as they stand; the spaced hex of spare bytes is not,
// so it goes out as a string.
std::string jsonValue(const ConfigImage& image, const Entry& entry) {
  const std::string text = ValueText(image, entry);
  return entry.kind == SlotKind::Spare ? remote::QuoteJson(text) : text;
}

// The scan a panel loading these settings makes the board run.
control::ScanRate scanRate(const ControllerSettings& s) {
  return control::BoardScanRate(s.ScanAmplitude, s.ScanFrequency);
}
std::string scanRateSentence(const ControllerSettings& s) {
  return control::ScanRateSentence(scanRate(s));
}

// Where a short file ends: the first entry it does not hold whole.
const Entry* cutEntry(std::size_t bytesRead) {
  // Relies on the entries being in offset order. With 6 bytes read, a four-byte entry at offset 4
  // would end at 8 and is the cut; one that ends exactly at the last byte read counts as whole.
  // Null means that every entry was read in full, and an empty file is cut at the first entry.
  for (const Entry& entry : Entries())
    if (entry.offset + entry.size > bytesRead) return &entry;
  return nullptr;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string sizeNote(std::string_view fileName, const Loaded& loaded) {
  std::string note = "# " + printable(fileName) + ": " + plural(loaded.fileSize, "byte", "bytes");
  // Tests fileSize first because bytesRead is capped at the image size and cannot show that a file
  // is too long. A file of 110 bytes gives "the 3 past byte 107 are ignored"; one of exactly 107
  // gets neither remark.
  if (loaded.fileSize > kConfigImageSize)
    note += "; the " + std::to_string(loaded.fileSize - kConfigImageSize) +
            " past byte 107 are ignored";
  else if (loaded.bytesRead < kConfigImageSize)
    note += ", short of 107";
  return note + "\n";
}

std::string cutNote(const Loaded& loaded, const Entry& cut) {
  if (loaded.bytesRead == 0) return "# The file is empty: every setting keeps its default.\n";
  std::string note = "# The file ends here: ";
  // The entry starts inside the file but does not end there: at offset 4 with 6 bytes read it took
  // 2 bytes, the low ones because the lowest is stored first. Otherwise the file stopped on the
  // boundary before this entry, which then has nothing from the file.
  if (cut.offset < loaded.bytesRead) {
    const std::size_t taken = loaded.bytesRead - cut.offset;
    note += cut.name + " takes its low " + plural(taken, "byte", "bytes") +
            " from the file and keeps the rest of its default; everything below";
  } else {
    note += "this and everything below";
  }
  return note + " keeps its default, as a load leaves it.\n";
}

// The reason a file could not be read, for the message.
struct Failure {
  // Carries neither the tool's name nor a newline, since RunConfigTool adds both.
  std::string message;
  // Makes RunConfigTool print the synopsis after the message.
  bool usage = false;  // the command line itself is wrong
};

// Built by appending: GCC 12 at -O3 misreads "literal" + std::string&& as an overlapping
// copy (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += printable(text);
  out += '"';
  return out;
}

// Throws Failure when the file cannot be read; a missing file is an error too, unless
// the caller is to start from the defaults.
// Only a regular file is read: a FIFO or a device holds no configuration, and is refused
// rather than shown as an empty one.
Loaded loadFile(const std::string& path, bool missingIsDefaults, bool& wasMissing) {
  wasMissing = false;
  const config::ConfigRead read = config::ReadConfigFile(path);
  if (read.status == config::ConfigRead::Status::Missing) {
    // No file is created here: the caller gets pure defaults, and the flag lets it tell a missing
    // file from an empty one, which loads with the same sizes.
    if (missingIsDefaults) {
      wasMissing = true;
      return LoadFromBytes({}, 0);
    }
    throw Failure{"cannot read " + quoted(path) + ": " + std::strerror(ENOENT)};
  }
  if (read.status == config::ConfigRead::Status::Unreadable)
    throw Failure{"cannot read " + quoted(path) + ": " + read.problem};
  std::uint64_t size = read.bytes.size();
  struct stat st;
  // The size on disk serves only the notes about ignored bytes, so a failed stat is no error and
  // leaves the count of bytes read. Taking the larger of the two keeps the size from falling below
  // what was read if the file shrinks in between. The sign is checked before the cast to unsigned.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    size = std::max(size, static_cast<std::uint64_t>(st.st_size));
  return LoadFromBytes(read.bytes, size);
}

// For show and diff, where a missing file is an error; the flag can then only come back false and
// is dropped.
Loaded loadFile(const std::string& path) {
  bool wasMissing = false;
  return loadFile(path, false, wasMissing);
}

// Encodes the settings into a full image, so the result has the full length whatever the length of
// the file they came from. FileCreateError becomes a Failure so that it ends as a message with
// status 2; other exceptions pass through.
void writeFile(const std::string& path, const ControllerSettings& s) {
  const ConfigImage image = config::EncodeConfig(s);
  try {
    config::WriteConfigBytes(path, image);
  } catch (const FileCreateError& e) {
    throw Failure{e.what()};
  }
}

std::string helpText() {
  std::string text = R"(Usage: tarnwick-config [--json] show FILE
       tarnwick-config [--json] diff A B
       tarnwick-config [--force] set FILE Name=value ...
       tarnwick-config [--force] defaults FILE
       tarnwick-config --help | --version

Reads, compares and changes a configuration file of the Tarnwick panel (107 bytes, as
the panel saves default.cfg) on the panel's own codec. Nothing is sent to a laser.

  show FILE      Prints every setting, one "Name = value" line each, in the file's
                 order. A flag shows its byte as stored; the panel takes any byte but 0
                 as set. The format's spare bytes are shown in hex ("Spare21 = 00 00 00").
                 Lines that start with "#" are notes: the file's size, where a short file
                 ends (the settings past its end keep their defaults, as a load leaves
                 them), how many bytes of a longer file are ignored, and, for the
                 default.cfg of a directory a panel runs in, that the panel holds
                 other values (ask it with tarnwick-ctl get).
  diff A B       Prints only what differs, "Name: a -> b", comparing the files as the
                 panel loads them and flags by their stored bytes. Exit status 0 when
                 the files are equal, 1 when they differ, 2 on an error.
  set FILE Name=value ...
                 Changes the named settings and replaces the file as a whole: the new
                 file is written beside it and renamed over it, so it is never left
                 half-written. Every other setting and the spare bytes stay as they
                 were. A missing FILE is created from the defaults. The file written
                 holds 107 bytes, as the panel's save does: a short file's missing
                 settings take their defaults, a longer file loses its bytes past 107
                 (set says so). A name that is not a setting, a value that is not a
                 decimal integer, or one out of range refuses the whole command and
                 leaves the file untouched. The values accepted:
)";
  // The ranges come from the same rangeOf that ParseAssignment checks against, so the help follows
  // the catalogue without being edited.
  for (const Entry& entry : Entries()) {
    if (!entry.slot) continue;
    const std::optional<Range> range = SettableRange(entry.name);
    if (!range) continue;
    std::string line = "                   " + entry.name;
    // Pads to column 47 but keeps at least one space: a 9-letter name after the 19-space indent
    // makes 28 and is filled to 47, while a line already 49 long grows to 50.
    line.resize(std::max<std::size_t>(line.size() + 1, 47), ' ');
    text += line + std::to_string(range->min) + " to " + std::to_string(range->max) + "\n";
  }
  text += R"(                 A switch may be named as the window and tarnwick-ctl name it
                 instead, with on or off ("Lock=on", "PIDCurrentEnable=off"); its record
                 name takes 0 or 1, and each refuses the other's values. show and diff
                 print the record names. The two names of each switch:
)";
  text += remote::FlagNameTable("                   ");
  text += R"(  defaults FILE  Writes the defaults of a fresh start to FILE, replacing it.

  set and defaults refuse the default.cfg of a directory a panel runs in (its lock is
  held): the panel saves its own settings over it when it closes. Change it in the
  panel's window, or close the panel first.

  --json         show and diff print one JSON object instead.
  --force        set and defaults write a running panel's default.cfg all the same.
  --             Ends the options, for a FILE whose name starts with "-".
  --help         Shows this text.
  --version      Shows the version.

Errors go to standard error, with exit status 2. See tarnwick-config(1).

Example:
  tarnwick-config set laser1.cfg PIDPiezoP=12 PIDCurrentDisabled=0
  tarnwick-config set laser1.cfg PIDPiezoP=12 PIDCurrentEnable=on
)";
  return text;
}

struct Options {
  bool json = false;
  bool force = false;
  bool help = false;
  bool version = false;
  // Index 0 is the command and its operands follow, so the counts given to expectArgs include the
  // command: 2 for show FILE, 3 for diff A B.
  std::vector<std::string> positional;
};

// Options may stand before or after the command until "--" ends them. A lone "-" is a positional
// argument, as is a second "--". Whether an option suits the command is checked later, in
// RunConfigTool.
Options parseOptions(std::span<const std::string> args) {
  Options options;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--json")
        options.json = true;
      else if (arg == "--force")
        options.force = true;
      else if (arg == "--help" || arg == "-h")
        options.help = true;
      else if (arg == "--version")
        options.version = true;
      else
        throw Failure{"unknown option " + quoted(arg), true};
    } else {
      options.positional.push_back(arg);
    }
  }
  return options;
}

void expectArgs(const Options& options, std::size_t count, std::string_view usage) {
  if (options.positional.size() != count) throw Failure{"usage: " + std::string(usage), true};
}

// The pid of the panel whose start-up directory holds path as its default.cfg; found as
// the panel finds another, by its lock.
struct RunningPanel {
  std::string dir;
  std::string pid;
};
// Looks only at the last component of the path as written; any other name returns at once without
// a look at the locks.
std::optional<RunningPanel> panelHolding(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name != "default.cfg") return std::nullopt;
  // A bare default.cfg belongs to the current directory. The root needs its own case because
  // cutting "/default.cfg" at slash 0 would leave an empty directory name.
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  // The state directory's lock, or the runtime directory's where a panel could not
  // take that one.
  const lock::PanelFiles files = lock::panelFiles(dir);
  // The first lock with a holder wins: once pid is set, the second path is not asked. An empty
  // path is skipped.
  std::optional<std::string> pid;
  for (const std::string& lockPath : {files.lock, files.runtimeLock})
    if (!pid && !lockPath.empty()) pid = lock::holder(lockPath);
  if (!pid) return std::nullopt;
  return RunningPanel{dir, *pid};
}

int show(const Options& options, std::string& out) {
  expectArgs(options, 2, "tarnwick-config [--json] show FILE");
  const std::string& path = options.positional[1];
  const Loaded loaded = loadFile(path);
  // The note below goes only with the text form; a "#" line after the JSON object would stop a
  // parser from accepting the output.
  out += options.json ? ShowJson(path, loaded) : ShowText(path, loaded);
  // What the file holds is not what the laser runs while a panel holds other values.
  if (!options.json)
    if (const std::optional<RunningPanel> panel = panelHolding(path))
      out += "# a panel runs here (process " + panel->pid +
             "); it holds other values: tarnwick-ctl get\n";
  return 0;
}

int diff(const Options& options, std::string& out) {
  expectArgs(options, 3, "tarnwick-config [--json] diff A B");
  const std::string& pathA = options.positional[1];
  const std::string& pathB = options.positional[2];
  // Encoding the loaded settings gives two images of equal length. A short file therefore equals a
  // full one that holds the defaults in the part it lacks, and bytes past the image size play no
  // part.
  const ConfigImage a = config::EncodeConfig(loadFile(pathA).settings);
  const ConfigImage b = config::EncodeConfig(loadFile(pathB).settings);
  const std::vector<Difference> differences = Differences(a, b);
  if (options.json) {
    out += "{\n  \"a\": " + remote::QuoteJson(pathA) + ",\n  \"b\": " + remote::QuoteJson(pathB) +
           ",\n  \"differences\": {";
    for (std::size_t i = 0; i < differences.size(); ++i) {
      const Difference& d = differences[i];
      out += (i ? ",\n    " : "\n    ") + remote::QuoteJson(d.entry->name) + ": [" +
             jsonValue(a, *d.entry) + ", " + jsonValue(b, *d.entry) + "]";
    }
    // With no differences the object closes on the same line as "{}"; otherwise the brace goes on
    // a line of its own after the last pair.
    out += differences.empty() ? "}\n}\n" : "\n  }\n}\n";
  } else {
    for (const Difference& d : differences) out += d.entry->name + ": " + d.a + " -> " + d.b + "\n";
  }
  // Differences are a normal result with status 1; errors leave by a Failure and give 2, so a
  // script can tell them apart.
  return differences.empty() ? 0 : 1;
}

// The sizes in loaded are those of the file before it was replaced. The missing case must come
// first, since a missing file also has 0 bytes read and would otherwise be described as a short
// one. A file of the exact size gives no note.
void noteWritten(const std::string& path, const Loaded& loaded, bool wasMissing, std::string& err) {
  const std::string prefix = std::string(kTool) + ": " + quoted(path);
  if (wasMissing) {
    err += prefix + " did not exist; it was created from the defaults\n";
  } else if (loaded.fileSize > kConfigImageSize) {
    err += prefix + " held " + std::to_string(loaded.fileSize) + " bytes; the " +
           std::to_string(loaded.fileSize - kConfigImageSize) + " past byte 107 were dropped\n";
  } else if (loaded.bytesRead < kConfigImageSize) {
    err += prefix + " held " + std::to_string(loaded.bytesRead) +
           " of 107 bytes; the settings past them were written with their defaults\n";
  }
}

// A running panel holds the file of its start-up directory in memory and saves it over
// default.cfg at its close: a change written behind its back is lost then, or, worse,
// mistaken for what the laser runs.
void refuseBehindAPanel(const std::string& path, const Options& options) {
  // With --force the locks are not looked at.
  if (options.force) return;
  const std::optional<RunningPanel> panel = panelHolding(path);
  if (!panel) return;
  throw Failure{"a panel runs in " + quoted(panel->dir) + " (process " + panel->pid +
                ") and saves its own settings over " + quoted(path) +
                " when it closes: change it in the panel's window, or close the panel first "
                "(--force writes anyway)"};
}

int set(const Options& options, std::string& err) {
  // The number of assignments is open, so expectArgs does not fit; the least is the command, the
  // file and one assignment.
  if (options.positional.size() < 3)
    throw Failure{"usage: tarnwick-config set FILE Name=value ...", true};
  const std::string& path = options.positional[1];
  // Every assignment is checked before the file is touched.
  std::vector<Assignment> assignments;
  for (std::size_t i = 2; i < options.positional.size(); ++i) {
    auto parsed = ParseAssignment(options.positional[i]);
    // The string alternative is the reason for refusal. It goes out without the synopsis, because
    // the form of the command was right and only a value or name was not.
    if (const auto* reason = std::get_if<std::string>(&parsed)) throw Failure{*reason};
    const Assignment assignment = std::get<Assignment>(parsed);
    // Compares entries rather than the names typed, so a switch given once by its record name and
    // once by its window name is caught as a duplicate too.
    for (const Assignment& earlier : assignments)
      if (earlier.entry == assignment.entry)
        throw Failure{assignment.entry->name + " is given more than once"};
    assignments.push_back(assignment);
  }
  refuseBehindAPanel(path, options);
  bool wasMissing = false;
  // Starting from the file's own settings is what keeps everything that is not named on the
  // command line.
  Loaded loaded = loadFile(path, true, wasMissing);
  for (const Assignment& assignment : assignments) Apply(loaded.settings, assignment);
  writeFile(path, loaded.settings);
  // Comes after the write, so a failed write, which throws, is not preceded by a note saying that
  // the file was created or bytes were dropped.
  noteWritten(path, loaded, wasMissing, err);
  return 0;
}

int defaults(const Options& options) {
  expectArgs(options, 2, "tarnwick-config defaults FILE");
  refuseBehindAPanel(options.positional[1], options);
  // The old file is not read, so nothing in it carries over, and unlike set this command says
  // nothing of what was replaced.
  ControllerSettings s;
  SetDefaults(s);
  writeFile(options.positional[1], s);
  return 0;
}

}  // namespace

// Built on the first call and not changed afterwards. Other functions keep pointers to its
// elements and compare them by address, so the table must stay a single, fixed instance.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = buildEntries();
  return entries;
}

// Knows the table's names only, not the window names of switches. An unknown name, a spare entry
// and a slot without bounds all give an empty result.
std::optional<Range> SettableRange(std::string_view name) {
  const Entry* entry = findEntry(name);
  if (!entry || !entry->slot) return std::nullopt;
  return rangeOf(*entry->slot);
}

// The defaults must go in before the decode, so that settings the bytes do not reach keep them. At
// most one image's worth counts as read, and fileSize is raised to that if the caller gives less:
// 40 bytes with a fileSize of 0 yield 40 for both.
Loaded LoadFromBytes(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
  Loaded loaded;
  SetDefaults(loaded.settings);
  config::DecodeConfig(bytes, loaded.settings);
  loaded.bytesRead = std::min(bytes.size(), kConfigImageSize);
  loaded.fileSize = std::max<std::uint64_t>(fileSize, loaded.bytesRead);
  return loaded;
}

std::string ValueText(const ConfigImage& image, const Entry& entry) {
  switch (entry.kind) {
    case SlotKind::Int32:
      return std::to_string(int32At(image, entry.offset));
    case SlotKind::Flag:
      // The byte is widened to an integer, so a flag stored as 2 prints as "2" and is not reduced
      // to 1.
      return std::to_string(image[entry.offset]);
    case SlotKind::Spare:
      break;
  }
  std::string text;
  for (std::size_t i = 0; i < entry.size; ++i) {
    if (i) text += ' ';
    tarnwick::text::appendHexByte(text, image[entry.offset + i]);
  }
  return text;
}

std::string ShowText(std::string_view fileName, const Loaded& loaded) {
  const ConfigImage image = config::EncodeConfig(loaded.settings);
  const Entry* cut = cutEntry(loaded.bytesRead);
  std::string out = sizeNote(fileName, loaded);
  for (const Entry& entry : Entries()) {
    // The cut is an element of the same table, so comparing addresses finds it. The note goes
    // above the first entry that is not wholly from the file; with a null cut it does not appear.
    if (&entry == cut) out += cutNote(loaded, entry);
    out += entry.name + " = " + ValueText(image, entry) + "\n";
    // The rate needs both amplitude and frequency and is placed by the entry's name: if that
    // setting were renamed, the line would vanish without an error.
    if (entry.name == "ScanFrequency") out += "# " + scanRateSentence(loaded.settings) + "\n";
  }
  return out;
}

std::string ShowJson(std::string_view fileName, const Loaded& loaded) {
  const ConfigImage image = config::EncodeConfig(loaded.settings);
  const Entry* cut = cutEntry(loaded.bytesRead);
  std::string settings;
  std::string spare;
  std::string leftAtDefaults;
  for (const Entry& entry : Entries()) {
    // Picks the string to extend, so one pass in file order fills both JSON objects, each with its
    // own commas.
    std::string& group = entry.slot ? settings : spare;
    group += (group.empty() ? "\n    " : ",\n    ") + remote::QuoteJson(entry.name) + ": " +
             jsonValue(image, entry);
    // Lists only entries that start at or past the end of the file, spare ones included. With 6
    // bytes read, an entry at offset 8 is listed here, while one covering 4 to 7 is named in
    // partlyFromFile instead.
    if (entry.offset >= loaded.bytesRead)
      leftAtDefaults += (leftAtDefaults.empty() ? "" : ", ") + remote::QuoteJson(entry.name);
  }
  // A cut alone does not mean a split value: a file that ends on a boundary also has a cut, and
  // that entry took no bytes from it.
  const bool partial = cut && cut->offset < loaded.bytesRead;
  // The sizes are unsigned, so subtracting without the test would wrap to a huge number for a
  // short file.
  const std::uint64_t ignored =
      loaded.fileSize > kConfigImageSize ? loaded.fileSize - kConfigImageSize : 0;
  const control::ScanRate rate = scanRate(loaded.settings);
  // Stays the JSON literal null when the rate is not above zero, so the field is present either
  // way.
  char hertz[32] = "null";
  if (rate.hertz > 0) std::snprintf(hertz, sizeof hertz, "%.6g", rate.hertz);
  return "{\n  \"file\": " + remote::QuoteJson(fileName) +
         ",\n  \"size\": " + std::to_string(loaded.fileSize) +
         ",\n  \"bytesRead\": " + std::to_string(loaded.bytesRead) +
         ",\n  \"ignoredBytes\": " + std::to_string(ignored) + ",\n  \"settings\": {" + settings +
         "\n  },\n  \"spare\": {" + spare + "\n  },\n  \"leftAtDefaults\": [" + leftAtDefaults +
         "],\n  \"partlyFromFile\": " + (partial ? remote::QuoteJson(cut->name) : "null") +
         ",\n  \"scanRateHz\": " + hertz +
         ",\n  \"scanRate\": " + remote::QuoteJson(control::ScanRateSentence(rate)) + "\n}\n";
}

// Gives the differences in file order. A run of spare bytes counts as one entry and is shown
// whole: a change in the middle byte of three reads "00 00 00" against "00 01 00". The entry
// pointers refer to the static table.
std::vector<Difference> Differences(const ConfigImage& a, const ConfigImage& b) {
  std::vector<Difference> differences;
  for (const Entry& entry : Entries())
    if (!sameBytes(a, b, entry))
      differences.push_back({&entry, ValueText(a, entry), ValueText(b, entry)});
  return differences;
}

// Hands a refusal back as text instead of throwing a Failure; set does the throwing.
std::variant<Assignment, std::string> ParseAssignment(std::string_view arg) {
  // Splits at the first "=", so any later one belongs to the value: "A=1=2" has the value "1=2"
  // and is refused for its name or value, not for its form.
  const auto equals = arg.find('=');
  if (equals == std::string_view::npos) return quoted(arg) + " is not Name=value";
  const std::string_view name = arg.substr(0, equals);
  const std::string_view text = arg.substr(equals + 1);
  // A flag by its record name takes 0 or 1, by its switch's name on or off; each is
  // written as the record's byte.
  if (const remote::NamedSetting* n = remote::FindSetting(name); n && n->toggle) {
    const Entry* flag = findEntry(n->record->name);
    const std::optional<bool> checked = remote::CheckedForText(*n, text);
    if (!flag || !checked) return remote::FlagValueRefusal(*n, quoted(text));
    // The byte can be the reverse of the switch's state: in the help's examples,
    // PIDCurrentEnable=on does what PIDCurrentDisabled=0 does. The assignment points to the
    // record's entry whichever name was typed.
    return Assignment{flag, control::FlagFor(*n->toggle, *checked)};
  }
  const Entry* entry = findEntry(name);
  if (!entry) return quoted(name) + " is not a setting (see tarnwick-config --help)";
  if (!entry->slot) return entry->name + " holds spare bytes; they cannot be set";
  const std::optional<Range> accepted = rangeOf(*entry->slot);
  if (!accepted) return entry->name + " cannot be set";
  const Range range = *accepted;
  const std::string bounds = std::to_string(range.min) + " to " + std::to_string(range.max);
  const std::optional<std::int32_t> value = parseInt32(text);
  if (!value)
    return entry->name + ": \"" + printable(text) + "\" is not a decimal integer from " + bounds;
  // Both bounds are accepted: with a range of 0 to 100, 100 passes and 101 is refused.
  if (*value < range.min || *value > range.max)
    return entry->name + ": " + std::to_string(*value) + " is out of range (" + bounds + ")";
  return Assignment{entry, *value};
}

// Needs an entry with a slot, so not a spare one, and a value that ParseAssignment has already
// checked: there is no range test here, and the cast for a flag keeps only the low 8 bits.
void Apply(ControllerSettings& s, const Assignment& assignment) {
  const config::ConfigSlot& slot = *assignment.entry->slot;
  if (slot.kind == SlotKind::Flag)
    s.*slot.flag = static_cast<std::uint8_t>(assignment.value);
  else
    s.*slot.int32 = assignment.value;
}

// Returns the exit status and only appends text to out and err, leaving the printing to the
// caller. Exceptions other than Failure are not caught here.
int RunConfigTool(std::span<const std::string> args, std::string& out, std::string& err) {
  try {
    const Options options = parseOptions(args);
    // Help and version are served before the command is checked, so they work with no command or a
    // wrong one; an unknown option has already failed in parseOptions.
    if (options.help) {
      out += helpText();
      return 0;
    }
    if (options.version) {
      out += versionText(kTool);
      return 0;
    }
    if (options.positional.empty()) throw Failure{"no command given", true};
    const std::string& command = options.positional[0];
    // Checked before the dispatch, so a misplaced option is reported even when the command itself
    // is unknown.
    if (options.json && command != "show" && command != "diff")
      throw Failure{"--json applies to show and diff", true};
    if (options.force && command != "set" && command != "defaults")
      throw Failure{"--force applies to set and defaults", true};
    if (command == "show") return show(options, out);
    if (command == "diff") return diff(options, out);
    if (command == "set") return set(options, err);
    if (command == "defaults") return defaults(options);
    throw Failure{"unknown command " + quoted(command), true};
  } catch (const Failure& failure) {
    // Empties the whole string, including anything the caller had in it, so a failed command
    // leaves no partial output.
    out.clear();
    err += std::string(kTool) + ": " + failure.message + "\n";
    if (failure.usage) {
      const std::string help = helpText();
      // Takes the help up to its first blank line and keeps one newline, so the usage lines must
      // stay at the top of helpText with a blank line after them. Without a blank line, npos + 1
      // wraps to 0 and nothing is added.
      err += help.substr(0, help.find("\n\n") + 1);  // the synopsis
      err += "Try 'tarnwick-config --help'.\n";
    }
    return 2;
  }
}

}  // namespace tarnwick::configtool
