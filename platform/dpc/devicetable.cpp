/*
 * Reads an INI-like table of named devices, each with a uri, plus an optional default, and changes
 * it by splicing text so that the bytes outside an edit stay as written. Bytes are split into
 * classified lines, the lines grouped into sections, and each section becomes a device or an
 * ignored entry with a reason. A change is planned as byte-offset edits against one parse, applied
 * to a copy, then parsed again and compared with the table it should give. Only when a whole list
 * of changes has passed is the file saved, once.
 */
#include "platform/dpc/devicetable.h"

#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/dpc/backend.h"
#include "platform/files/files.h"
#include "platform/text/hex.h"

namespace tarnwick::dpc {
namespace {

// --- Lines ----------------------------------------------------------------------------

enum class LineKind { Blank, Comment, Header, Key, Malformed };

// One line of the file. Spans are byte offsets into the whole file.
struct Line {
  LineKind kind = LineKind::Blank;
  int number = 0;             // 1-based
  std::size_t start = 0;      // first byte of the line
  std::size_t next = 0;       // first byte after its line break
  std::size_t spanStart = 0;  // Header: the name as written; Key: the value as written
  std::size_t spanEnd = 0;
  std::string text;     // Header: the decoded name; Key: the key; Malformed: the line
  std::string value;    // Key: the decoded value
  std::string problem;  // Malformed: why
};

// Only space and tab are trimmed around names, keys and values. A carriage return in the middle of
// a line is ordinary text.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" with two hex digits is that byte; any other '%' is itself.
std::string percentDecoded(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both digits must lie inside raw, so "%41b" becomes "Ab" while "5%" and "%4" stay as they
    // are. Decoded bytes are not scanned again: "%2541" gives "%41".
    if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 &&
        hexDigit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// Parses the bytes [from, to) of one line, without its line break.
void classify(std::string_view file, std::size_t from, std::size_t to, Line& line) {
  while (from < to && isBlank(file[from])) ++from;
  while (to > from && isBlank(file[to - 1])) --to;
  if (from == to) {
    line.kind = LineKind::Blank;
    return;
  }
  // From here on, offsets count from the trimmed text. They need "from" added to become the file
  // offsets that the spans hold.
  const std::string_view text = file.substr(from, to - from);
  auto malformed = [&](const char* why) {
    line.kind = LineKind::Malformed;
    line.text = std::string(text);
    line.problem = why;
  };
  if (text[0] == ';' || text[0] == '#') {
    line.kind = LineKind::Comment;
    return;
  }
  if (text[0] == '[') {
    // The first "]" ends the name, so a name that contains one has to be percent-encoded, as
    // encodedName does.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return malformed("section header without \"]\"");
    std::size_t rest = close + 1;
    while (rest < text.size() && isBlank(text[rest])) ++rest;
    if (rest < text.size() && text[rest] != ';' && text[rest] != '#')
      return malformed("text after the section header's \"]\"");
    std::size_t nameFrom = 1;
    std::size_t nameTo = close;
    while (nameFrom < nameTo && isBlank(text[nameFrom])) ++nameFrom;
    while (nameTo > nameFrom && isBlank(text[nameTo - 1])) --nameTo;
    line.kind = LineKind::Header;
    // The span covers the name as written, while line.text holds it decoded. The two lengths can
    // differ, so an edit must go by the span and not by text.size().
    line.spanStart = from + nameFrom;
    line.spanEnd = from + nameTo;
    line.text = percentDecoded(text.substr(nameFrom, nameTo - nameFrom));
    return;
  }
  // The first "=" splits the line, so a value may hold more of them: "uri=a?b=c" has the key "uri"
  // and the value "a?b=c".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return malformed("neither a section header, a key=value line nor a comment");
  std::size_t keyTo = equals;
  while (keyTo > 0 && isBlank(text[keyTo - 1])) --keyTo;
  if (keyTo == 0) return malformed("a value without a key");
  std::size_t valueFrom = equals + 1;
  while (valueFrom < text.size() && isBlank(text[valueFrom])) ++valueFrom;
  std::size_t valueTo = valueFrom;
  std::string value;
  if (valueFrom < text.size() && text[valueFrom] == '"') {
    std::size_t i = valueFrom + 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      // A backslash takes the next character literally, so an escaped quote does not end the loop:
      // "a\"b" in quotes reads as a"b. A backslash as the last character is kept, and the line
      // then fails for want of a closing quote.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    if (i >= text.size()) return malformed("a quoted value without its closing quote");
    // The span takes in both quotes, so a replacement swaps the whole written form and may itself
    // be bare or quoted.
    valueTo = i + 1;
    std::size_t rest = valueTo;
    while (rest < text.size() && isBlank(text[rest])) ++rest;
    // Only ';' here, as after a bare value: a rewritten value may drop its quotes.
    if (rest < text.size() && text[rest] != ';') return malformed("text after a quoted value");
  } else {
    // With no ";" find gives npos, the largest size, and min turns that into the end of the text.
    // Only ";" starts a trailing comment here: "uri = a#b ; note" has the value "a#b".
    valueTo = std::min(text.find(';', valueFrom), text.size());
    while (valueTo > valueFrom && isBlank(text[valueTo - 1])) --valueTo;
    value = std::string(text.substr(valueFrom, valueTo - valueFrom));
  }
  line.kind = LineKind::Key;
  line.text = std::string(text.substr(0, keyTo));
  line.value = std::move(value);
  line.spanStart = from + valueFrom;
  line.spanEnd = from + valueTo;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Without this skip a byte order mark would stick to the first line and hide its "[" or become
// part of its key.
std::size_t bodyStart(std::string_view file) { return file.starts_with(kBom) ? kBom.size() : 0; }

// Splits at LF and classifies each line. An empty file gives no lines, and a final LF does not add
// an empty one. Each line's next is the start of the following line, so the lines cover the whole
// body without gaps, which lets a removal cut complete lines.
std::vector<Line> splitLines(std::string_view file) {
  std::vector<Line> lines;
  std::size_t at = bodyStart(file);
  int number = 0;
  while (at < file.size()) {
    Line line;
    line.number = ++number;
    line.start = at;
    const std::size_t lf = file.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? file.size() : lf;
    line.next = lf == std::string_view::npos ? file.size() : lf + 1;
    // The CR of a CRLF break is kept out of the text but stays between start and next, so removing
    // a line removes its full break.
    if (end > at && file[end - 1] == '\r') --end;
    classify(file, at, end, line);
    lines.push_back(std::move(line));
    at = lines.back().next;
  }
  return lines;
}

// Ignores case for ASCII letters only, without regard to the locale. The size test comes first
// because std::equal reads "general" for as long as name runs.
bool isGeneral(std::string_view name) {
  return name.size() == 7 && std::equal(name.begin(), name.end(), "general", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

// --- The file's structure ---------------------------------------------------------------

// A named section with every line that belongs to it; [General] sections are the top
// level's.
struct Section {
  std::vector<std::size_t> headers;  // line indexes, one per appearance
  std::vector<std::size_t> members;  // key and malformed lines under them
};

struct Layout {
  std::vector<Line> lines;
  std::vector<std::size_t> topKeys;       // key lines at the top level
  std::vector<std::size_t> topMalformed;  // malformed lines at the top level
  std::map<std::string, Section> sections;
  std::vector<std::string> sectionOrder;  // names by first appearance
};

// Groups lines by the section they stand under, without judging them yet. Repeated headers with
// one name share a Section, which is how sectionProblem can later tell that a name appears twice.
Layout layoutOf(std::string_view file) {
  Layout layout;
  layout.lines = splitLines(file);
  Section* current = nullptr;  // null: the top level
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    const Line& line = layout.lines[i];
    switch (line.kind) {
      case LineKind::Blank:
      case LineKind::Comment:
        break;
      case LineKind::Header:
        // A [General] header returns to the top level, so a "default" key below it counts just
        // like one at the start of the file.
        if (isGeneral(line.text)) {
          current = nullptr;
          break;
        }
        if (!layout.sections.contains(line.text)) layout.sectionOrder.push_back(line.text);
        // The pointer stays good while more sections are added, since std::map does not move its
        // elements. A container that relocates them would break this.
        current = &layout.sections[line.text];
        current->headers.push_back(i);
        break;
      case LineKind::Key:
      case LineKind::Malformed:
        if (current) {
          current->members.push_back(i);
        } else {
          (line.kind == LineKind::Key ? layout.topKeys : layout.topMalformed).push_back(i);
        }
        break;
    }
  }
  return layout;
}

std::vector<std::size_t> topDefaultLines(const Layout& layout) {
  std::vector<std::size_t> out;
  for (std::size_t i : layout.topKeys)
    if (layout.lines[i].text == "default") out.push_back(i);
  return out;
}

std::string lineList(const Layout& layout, const std::vector<std::size_t>& indexes) {
  std::string out;
  for (std::size_t i : indexes) {
    if (!out.empty()) out += ", ";
    out += std::to_string(layout.lines[i].number);
  }
  return out;
}

// Why a section is not a device; empty for a device. uri receives its uri line.
std::string sectionProblem(const Layout& layout, const std::string& name, const Section& section,
                           const Line** uri) {
  // Two sections of one name make neither a device, since nothing tells which uri is meant. The
  // later steps can then rely on a device having exactly one header.
  if (section.headers.size() > 1)
    return "section appears " + std::to_string(section.headers.size()) + " times (lines " +
           lineList(layout, section.headers) + ")";
  if (std::string problem = nameProblem(name); !problem.empty()) return problem;
  std::map<std::string, std::vector<std::size_t>> keys;
  for (std::size_t i : section.members) {
    const Line& line = layout.lines[i];
    if (line.kind == LineKind::Malformed)
      return "line " + std::to_string(line.number) + ": " + line.problem;
    keys[line.text].push_back(i);
  }
  // Any repeated key spoils the section, not only "uri". Unknown keys given once are accepted and
  // do not stop it from being a device.
  for (const auto& [key, at] : keys) {
    if (at.size() > 1)
      return "key \"" + key + "\" given more than once (lines " + lineList(layout, at) + ")";
  }
  const auto found = keys.find("uri");
  if (found == keys.end()) return "no uri";
  *uri = &layout.lines[found->second.front()];
  return {};
}

// The table and, for each device, its section's header line and uri line.
struct Parsed {
  Layout layout;
  Table table;
  // These pointers lead into layout.lines. Moving a Parsed keeps them good because the vector
  // hands over its storage, but a copy would still point into the original, and changing lines
  // could leave them dangling.
  std::map<std::string, std::pair<const Line*, const Line*>> where;  // name: header, uri
  std::vector<std::size_t> defaults;
};

// Turns the layout into devices and ignored entries. One bad section or stray line costs only
// itself, and the other devices still load.
Parsed parse(std::string_view file) {
  Parsed parsed{layoutOf(file), {}, {}, {}};
  const Layout& layout = parsed.layout;
  Table& table = parsed.table;
  std::vector<std::pair<int, Ignored>> ignored;  // by line number
  for (std::size_t i : layout.topMalformed) {
    const Line& line = layout.lines[i];
    ignored.push_back(
        {line.number, {line.text, "line " + std::to_string(line.number) + ": " + line.problem}});
  }
  parsed.defaults = topDefaultLines(layout);
  for (std::size_t i : layout.topKeys) {
    const Line& line = layout.lines[i];
    if (line.text != "default")
      ignored.push_back({line.number, {line.text, "key outside any device section"}});
  }
  // With several defaults none is chosen: defaultName and defaultIndex are left at their initial
  // values rather than taking the first or the last.
  if (parsed.defaults.size() > 1) {
    ignored.push_back(
        {layout.lines[parsed.defaults[0]].number,
         {"default", "given more than once (lines " + lineList(layout, parsed.defaults) +
                         "); no default device"}});
  }
  for (const std::string& name : layout.sectionOrder) {
    const Section& section = layout.sections.at(name);
    const Line* uri = nullptr;
    if (std::string problem = sectionProblem(layout, name, section, &uri); !problem.empty()) {
      ignored.push_back({layout.lines[section.headers.front()].number, {name, problem}});
      continue;
    }
    table.devices.push_back({name, uri->value});
    parsed.where[name] = {&layout.lines[section.headers.front()], uri};
  }
  // Must come before the indexOf call below, which does a binary search by name. Names are unique
  // here because they are the keys of the section map.
  std::sort(table.devices.begin(), table.devices.end(),
            [](const Device& a, const Device& b) { return a.name < b.name; });
  std::stable_sort(ignored.begin(), ignored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The reasons were gathered group by group, so they are first sorted by line number to read in
  // file order. The number is then dropped.
  for (auto& entry : ignored) table.ignored.push_back(std::move(entry.second));
  // The name is kept even if no device bears it, with an index of -1. Adding or renaming a device
  // to that name later makes it the default.
  if (parsed.defaults.size() == 1) {
    table.defaultName = layout.lines[parsed.defaults[0]].value;
    table.defaultIndex = table.indexOf(table.defaultName);
  }
  return parsed;
}

// --- Writing ----------------------------------------------------------------------------

// A value as the reader takes it back: bare where that is unambiguous, else quoted.
std::string encodedValue(std::string_view value) {
  // Quotes are needed where classify would trim blanks, take a first quote as an opening one, or
  // cut at ";". For example, a;"b is written as "a;\"b". A backslash alone needs no quoting, since
  // bare values are not unescaped.
  const bool bare =
      value.empty() || (!isBlank(value.front()) && !isBlank(value.back()) && value.front() != '"' &&
                        value.find(';') == std::string_view::npos);
  if (bare) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// A section name as the reader takes it back.
std::string encodedName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool edge = (i == 0 || i + 1 == name.size()) && isBlank(c);
    // A "%" is encoded even when no digits follow, so that a name such as "%41" does not come back
    // as "A". Blanks need it only at the edges, where the reader trims: " a" becomes "%20a".
    if (c == '%' || c == ']' || edge) {
      out += '%';
      text::appendHexByte(out, static_cast<std::uint8_t>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// The first line break decides for the whole file. A file without one gets LF.
std::string lineEnding(std::string_view file) {
  const std::size_t lf = file.find('\n');
  return lf != std::string_view::npos && lf > 0 && file[lf - 1] == '\r' ? "\r\n" : "\n";
}

std::string uriProblem(std::string_view uri) {
  // The explicit length of 3 keeps the NUL in the set, as a plain string literal would end before
  // it. Quoting could not save a line break, because lines are split before quotes are read.
  if (uri.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return "A uri cannot hold a line break or a NUL byte.";
  return {};
}

// Replaces the half-open range [from, to) of the original file. Equal ends insert, and an empty
// text deletes.
struct Edit {
  std::size_t from;
  std::size_t to;
  std::string with;
};

// Works from the highest offset down, so an edit that changes the length does not shift the places
// still to be edited. The ranges must not overlap.
std::string withEdits(std::string_view file, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.from > b.from; });
  std::string out(file);
  for (const Edit& e : edits) out.replace(e.from, e.to - e.from, e.with);
  return out;
}

ChangeResult refused(std::string why) { return {false, {}, std::move(why)}; }

std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The one default line, or a reason why the change cannot touch the default.
std::optional<std::string> defaultProblem(const Parsed& parsed) {
  if (parsed.defaults.size() > 1)
    return "The table gives \"default\" more than once (lines " +
           lineList(parsed.layout, parsed.defaults) + "); mend it by hand first.";
  return std::nullopt;
}

// Whether some section of the file, device or not, already has this name.
std::string takenProblem(const Parsed& parsed, const std::string& name) {
  // Ignored sections count as taken too. A second header with the same name would merge with the
  // first and make both unusable.
  if (!parsed.layout.sections.contains(name)) return {};
  if (parsed.where.contains(name)) return "There is already a device named " + inQuotes(name) + ".";
  return "The table already has an entry named " + inQuotes(name) + " (ignored: mend it by hand).";
}

// Either the edits to make or a problem. A non-empty problem means the change is refused and the
// edits are not applied.
struct Planned {
  std::vector<Edit> edits;
  std::string problem;
};

Planned plan(std::string_view file, const Parsed& parsed, const SetDefault& change) {
  if (parsed.table.indexOf(change.name) < 0)
    return {{}, "There is no device named " + inQuotes(change.name) + "."};
  if (auto problem = defaultProblem(parsed)) return {{}, *problem};
  if (parsed.defaults.empty()) {
    // The new line goes to the very top, after any byte order mark. Further down it could fall
    // under a device header and become a key of that section.
    const std::size_t at = bodyStart(file);
    return {{{at, at, "default=" + encodedValue(change.name) + lineEnding(file)}}, {}};
  }
  const Line& line = parsed.layout.lines[parsed.defaults[0]];
  return {{{line.spanStart, line.spanEnd, encodedValue(change.name)}}, {}};
}

Planned plan(std::string_view file, const Parsed& parsed, const AddDevice& change) {
  if (std::string problem = nameProblem(change.name); !problem.empty())
    return {{}, "The name " + inQuotes(change.name) + " cannot be used: " + problem + "."};
  if (std::string problem = takenProblem(parsed, change.name); !problem.empty())
    return {{}, problem};
  if (std::string problem = uriProblem(change.uri); !problem.empty()) return {{}, problem};
  const std::string eol = lineEnding(file);
  std::string text;
  // A last line without its break gets one; a lone CR there only needs the LF.
  if (!file.empty() && file.back() != '\n') text += file.back() == '\r' ? "\n" : eol;
  // Sets the new section off with a blank line, unless the file has no body. "default=A" without a
  // break, plus device B with uri x, gains "\n\n[B]\nuri=x\n".
  if (file.size() > bodyStart(file)) text += eol;
  text += "[" + encodedName(change.name) + "]" + eol + "uri=" + encodedValue(change.uri) + eol;
  return {{{file.size(), file.size(), text}}, {}};
}

Planned plan(std::string_view, const Parsed& parsed, const EditDevice& change) {
  const auto found = parsed.where.find(change.name);
  if (found == parsed.where.end())
    return {{}, "There is no device named " + inQuotes(change.name) + "."};
  if (std::string problem = uriProblem(change.uri); !problem.empty()) return {{}, problem};
  const auto [header, uri] = found->second;
  Planned planned;
  // Only the value is replaced, so the key's spacing and a trailing comment on the line survive.
  planned.edits.push_back({uri->spanStart, uri->spanEnd, encodedValue(change.uri)});
  if (change.newName != change.name) {
    if (std::string problem = nameProblem(change.newName); !problem.empty())
      return {{}, "The name " + inQuotes(change.newName) + " cannot be used: " + problem + "."};
    if (std::string problem = takenProblem(parsed, change.newName); !problem.empty())
      return {{}, problem};
    planned.edits.push_back({header->spanStart, header->spanEnd, encodedName(change.newName)});
    // The default refers to a device by name, so its line has to follow the rename. Otherwise the
    // table would lose its default.
    if (parsed.table.defaultName == change.name) {
      if (auto problem = defaultProblem(parsed)) return {{}, *problem};
      const Line& line = parsed.layout.lines[parsed.defaults[0]];
      planned.edits.push_back({line.spanStart, line.spanEnd, encodedValue(change.newName)});
    }
  }
  return planned;
}

Planned plan(std::string_view, const Parsed& parsed, const RemoveDevice& change) {
  if (!parsed.where.contains(change.name))
    return {{}, "There is no device named " + inQuotes(change.name) + "."};
  const Layout& layout = parsed.layout;
  const Section& section = layout.sections.at(change.name);
  // From the header to its last key: comments and blank lines after it stay, as they
  // may speak of what follows.
  const Line& header = layout.lines[section.headers.front()];
  // A device has a uri line, so members is not empty. It also has a single header, so no other
  // section can begin between that header and its last member, and the cut stays within this
  // device. Comments between the two lines go with it.
  const Line& last = layout.lines[section.members.back()];
  Planned planned{{{header.start, last.next, {}}}, {}};
  // The default line goes as well, since it would name a device that no longer exists. It stands
  // at the top level, outside the section's range, so the two edits cannot overlap.
  if (parsed.defaults.size() == 1 && parsed.table.defaultName == change.name) {
    const Line& line = layout.lines[parsed.defaults[0]];
    planned.edits.push_back({line.start, line.next, {}});
  }
  return planned;
}

// The table a change should leave, from the table before it.
Table expectedAfter(Table table, const TableChange& change) {
  // A default naming no device still names it: an added or renamed device may take it.
  std::string defaultName = table.defaultName;
  auto erase = [&](const std::string& name) {
    std::erase_if(table.devices, [&](const Device& d) { return d.name == name; });
  };
  // Works on the parsed devices alone and knows nothing of the text edits, which makes it an
  // independent check on them. It repeats no name checks, as plan has already refused bad or taken
  // names.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, SetDefault>) {
          defaultName = c.name;
        } else if constexpr (std::is_same_v<C, AddDevice>) {
          table.devices.push_back({c.name, c.uri});
        } else if constexpr (std::is_same_v<C, EditDevice>) {
          erase(c.name);
          table.devices.push_back({c.newName, c.uri});
          if (defaultName == c.name) defaultName = c.newName;
        } else {
          erase(c.name);
          if (defaultName == c.name) defaultName.clear();
        }
      },
      change);
  // Entries were pushed at the end, so the order is restored before indexOf searches and before
  // sameDevices compares by position.
  std::sort(table.devices.begin(), table.devices.end(),
            [](const Device& a, const Device& b) { return a.name < b.name; });
  table.defaultIndex = defaultName.empty() ? -1 : table.indexOf(defaultName);
  return table;
}

// Compares position by position, which works because both tables are sorted by name. Ignored
// entries take no part.
bool sameDevices(const Table& a, const Table& b) {
  if (a.defaultIndex != b.defaultIndex || a.devices.size() != b.devices.size()) return false;
  for (std::size_t i = 0; i < a.devices.size(); ++i) {
    if (a.devices[i].name != b.devices[i].name || a.devices[i].uri != b.devices[i].uri)
      return false;
  }
  return true;
}

// --- The file ---------------------------------------------------------------------------

std::string systemText(int code) { return std::strerror(code); }

// Paths are bytes in the system's local encoding, while messages are UTF-8.
std::string localText(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes).toStdString();
}

struct RawFile {
  LoadStatus status = LoadStatus::Ok;
  std::string bytes;
  std::string problem;
};

// Tells an absent file from one that exists but cannot be used. Callers replace the first with the
// built-in table, whereas the second must not be overwritten.
RawFile readTableFile(const std::string& path) {
  if (path.empty()) return {LoadStatus::Missing, {}, {}};
  struct stat st;
  // lstat looks at the link itself, so a dangling link is not mistaken for a missing file. ENOTDIR
  // means that part of the path is not a directory, so the file cannot exist either.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {LoadStatus::Missing, {}, {}};
    return {LoadStatus::Unreadable, {}, systemText(errno)};
  }
  // For a link, this second call fills st with the target's details, and the type checks below
  // then judge the target.
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {LoadStatus::Unreadable, {}, "a symbolic link to a missing file"};
    return {LoadStatus::Unreadable, {}, systemText(errno)};
  }
  if (S_ISDIR(st.st_mode)) return {LoadStatus::Unreadable, {}, "a directory"};
  // Checked before opening too: a FIFO or a device is no table.
  if (!S_ISREG(st.st_mode)) return {LoadStatus::Unreadable, {}, "not a regular file"};
  // Asks for one byte more than the limit, so a file of exactly the limit passes and a larger one
  // is noticed without reading all of it.
  files::ReadResult read = files::readBytes(path, kMaxTableBytes + 1);
  if (read.error != 0) return {LoadStatus::Unreadable, {}, systemText(read.error)};
  // The path may have come to name something else since the check above, so the type is tested
  // again from the read's own result.
  if (!read.regular) return {LoadStatus::Unreadable, {}, "not a regular file"};
  if (read.bytes.size() > kMaxTableBytes) return {LoadStatus::Unreadable, {}, "larger than 1 MiB"};
  return {LoadStatus::Ok, std::string(read.bytes.begin(), read.bytes.end()), {}};
}

}  // namespace

// Binary search, so devices must be sorted by name. Returns -1 when no device matches.
int Table::indexOf(std::string_view name) const {
  auto it = std::lower_bound(devices.begin(), devices.end(), name,
                             [](const Device& d, std::string_view n) { return d.name < n; });
  if (it == devices.end() || it->name != name) return -1;
  return static_cast<int>(it - devices.begin());
}

// Returns the reason a name cannot be used, or an empty string if it can. Both reading and
// changing use it, so a name accepted for a change also loads again.
std::string nameProblem(std::string_view name) {
  if (name.empty()) return "empty name";
  for (char c : name) {
    // Holds whether char is signed or not: a byte of 0x80 or above is either negative and below
    // 0x20, or above 0x7e. After this loop, size() counts characters as well as bytes.
    if (c < 0x20 || c > 0x7e) return "not printable ASCII";
  }
  if (name.size() > 16) return "longer than 16 characters";
  if (name.find_first_of("/\\") != std::string_view::npos) return "contains \"/\" or \"\\\"";
  if (name.find('=') != std::string_view::npos) return "contains \"=\"";
  if (isGeneral(name)) return "\"General\" is reserved: it names the top level";
  return {};
}

Table parseTable(std::string_view bytes) { return parse(bytes).table; }

// Works on bytes alone and touches no file. A refusal carries a reason and no text.
ChangeResult applyChange(std::string_view bytes, const TableChange& change) {
  const Parsed parsed = parse(bytes);
  // The type held by change selects the plan overload. All its edits use offsets into these same
  // bytes, so they belong together and must be applied in one go.
  const Planned planned = std::visit([&](const auto& c) { return plan(bytes, parsed, c); }, change);
  if (!planned.problem.empty()) return refused(planned.problem);
  std::string out = withEdits(bytes, planned.edits);
  // Whatever the file's form, the result must read as the change and nothing else.
  if (out.size() > kMaxTableBytes)
    return refused("The device table would grow beyond 1 MiB; nothing was changed.");
  if (!sameDevices(parseTable(out), expectedAfter(parsed.table, change)))
    return refused(
        "The device table has a form this change cannot make safely; nothing was "
        "changed. Edit the file by hand.");
  return {true, std::move(out), {}};
}

std::string builtInTable() {
  return "default=Simulator\n\n[Simulator]\nuri=" + std::string(builtInUri()) + "\n";
}

// Empty when the platform names no configuration directory. Loading then falls back to the
// built-in table, and changing is refused.
std::string tablePath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base.isEmpty() ? std::string()
                        : QFile::encodeName(base).toStdString() + "/tarnwick/devices.ini";
}

LoadResult loadTable() { return loadTable(tablePath()); }

// An unreadable file leaves the table as constructed and passes on the problem. It does not fall
// back to the built-in table, so the failure stays visible to the caller.
LoadResult loadTable(const std::string& path) {
  const RawFile raw = readTableFile(path);
  LoadResult result;
  result.status = raw.status;
  result.problem = raw.problem;
  if (raw.status == LoadStatus::Ok) result.table = parseTable(raw.bytes);
  if (raw.status == LoadStatus::Missing) result.table = parseTable(builtInTable());
  return result;
}

// Gives the text instead of the parsed table. For a missing file the status stays Missing although
// bytes holds the built-in text.
TableBytes loadTableBytes(const std::string& path) {
  RawFile raw = readTableFile(path);
  if (raw.status == LoadStatus::Missing) raw.bytes = builtInTable();
  return {raw.status, std::move(raw.bytes), std::move(raw.problem)};
}

// Applies the changes in order, each to the text left by the one before, so a later change may
// refer to a device that an earlier one added. If one is refused, nothing is written.
ChangeResult changeTableAll(const std::string& path, const std::vector<TableChange>& changes) {
  if (path.empty())
    return refused("There is no configuration directory to keep a device table in.");
  const RawFile raw = readTableFile(path);
  if (raw.status == LoadStatus::Unreadable)
    return refused("The device table " + localText(path) + " cannot be read (" + raw.problem +
                   "); it is left as it is.");
  ChangeResult result;
  result.ok = true;
  result.bytes = raw.status == LoadStatus::Missing ? builtInTable() : raw.bytes;
  for (const TableChange& change : changes) {
    // The argument is a view of result.bytes, and it stays valid because the call builds a
    // separate string and returns before result is overwritten.
    result = applyChange(result.bytes, change);
    if (!result.ok) return result;
  }
  // Skips the write when an existing file would get the same bytes. A missing file is written even
  // if the list is empty, which stores the built-in table.
  if (raw.status == LoadStatus::Ok && result.bytes == raw.bytes) return result;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A folder that already exists is not an error here. A path without a folder part needs none,
  // and ec then stays clear.
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec)
    return refused("Cannot create the folder " + localText(dir.string()) + ": " + ec.message());
  try {
    const auto* data = reinterpret_cast<const std::uint8_t*>(result.bytes.data());
    // The bytes are written as they are, with no conversion of line breaks, so the file's own line
    // endings are kept.
    files::saveBytes(path, std::span(data, result.bytes.size()));
  } catch (const files::SaveError& error) {
    return refused("Cannot create file \"" + localText(error.shownPath()) + "\". " +
                   error.reason());
  }
  return result;
}

ChangeResult changeTable(const std::string& path, const TableChange& change) {
  return changeTableAll(path, {change});
}

}  // namespace tarnwick::dpc
