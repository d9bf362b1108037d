#include "platform/dpc/devicetable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariant>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace tarnwick::devices {
namespace {

namespace fs = std::filesystem;

// A device table is a few lines; anything this big is not one.
constexpr qint64 kMaxTableBytes = 1 << 20;

bool fail(QString* error, const QString& why) {
  if (error) *error = why;
  return false;
}

Table simulatorTable() {
  Table table;
  table.devices.push_back({std::string(kSimulatorName), "sim:"});
  table.defaultIndex = 0;
  table.defaultName = std::string(kSimulatorName);
  return table;
}

struct RawFile {
  LoadStatus status = LoadStatus::Ok;
  QByteArray bytes;
  QString problem;
};

RawFile unreadable(const QString& why) { return {LoadStatus::Unreadable, {}, why}; }

RawFile readTableFile(const QString& path) {
  if (path.isEmpty()) return {LoadStatus::Missing, {}, {}};
  const fs::path p(QFile::encodeName(path).toStdString());
  std::error_code ec;
  const auto link = fs::symlink_status(p, ec);
  if (link.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory ||
      ec == std::errc::not_a_directory) {
    return {LoadStatus::Missing, {}, {}};
  }
  if (ec) return unreadable(QString::fromStdString(ec.message()));
  const auto target = fs::status(p, ec);
  if (ec) return unreadable(QString::fromStdString(ec.message()));
  if (target.type() == fs::file_type::not_found) {
    return unreadable("symbolic link to a missing file");
  }
  if (target.type() == fs::file_type::directory) return unreadable("a directory");
  // Checked before opening: a fifo or a device would block or never end.
  if (target.type() != fs::file_type::regular) return unreadable("not a regular file");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return unreadable(file.errorString());
  if (file.size() > kMaxTableBytes) return unreadable("larger than 1 MiB");
  QByteArray bytes = file.read(kMaxTableBytes + 1);
  if (file.error() != QFileDevice::NoError) return unreadable(file.errorString());
  if (bytes.size() > kMaxTableBytes) return unreadable("larger than 1 MiB");
  return {LoadStatus::Ok, bytes, {}};
}

struct Snapshot {
  QMap<QString, QVariant> values;
  bool formatError = false;
};

Snapshot snapshotOf(const QSettings& settings) {
  Snapshot snapshot;
  for (const QString& key : settings.allKeys()) snapshot.values.insert(key, settings.value(key));
  snapshot.formatError = settings.status() == QSettings::FormatError;
  return snapshot;
}

// QSettings keeps parsed files in a process-wide cache and re-reads one only when its
// size or its modification time (to the millisecond) changed, so a table rewritten
// quickly with the same size would come back stale. A private copy per read avoids it.
std::optional<Snapshot> readSettings(const QByteArray& text) {
  QTemporaryFile copy(QDir::tempPath() + "/tarnwick-devices-XXXXXX.ini");
  if (!copy.open() || copy.write(text) != text.size() || !copy.flush()) return std::nullopt;
  QSettings settings(copy.fileName(), QSettings::IniFormat);
  return snapshotOf(settings);
}

// A value as text; QSettings turns an unquoted comma into a list.
std::string settingText(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QStringList:
      return value.toStringList().join(',').toStdString();
    case QMetaType::QByteArray:
      return value.toByteArray().toStdString();
    default:
      return value.toString().toStdString();
  }
}

// INI lines split the way QSettings splits them: a line ends at an unquoted newline
// or ';' (the rest is a comment), a backslash escapes the next byte, quotes may span
// lines. Keeping to its rules lets saveDefault touch exactly the bytes it means to.
bool isIniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIniSpecial(char c) {
  return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

struct IniLine {
  qsizetype start = 0;
  qsizetype length = 0;
  qsizetype equals = -1;
};

bool readIniLine(const QByteArray& data, qsizetype& pos, IniLine& line) {
  const qsizetype size = data.size();
  bool inQuotes = false;
  line.equals = -1;
  line.start = pos;
  while (line.start < size && isIniSpace(data[line.start])) ++line.start;
  qsizetype i = line.start;
  bool done = false;
  while (i < size && !done) {
    char c = data[i];
    if (!isIniSpecial(c)) {
      ++i;
      continue;
    }
    ++i;
    if (c == '=') {
      if (!inQuotes && line.equals == -1) line.equals = i - 1;
    } else if (c == '\n' || c == '\r') {
      if (i == line.start + 1) {
        ++line.start;
      } else if (!inQuotes) {
        --i;
        done = true;
      }
    } else if (c == '\\') {
      if (i < size) {
        const char escaped = data[i++];
        if (i < size) {
          const char next = data[i];
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (i == line.start + 1) {  // ';' opening a line: a comment
      while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
      while (i < size && isIniSpace(data[i])) ++i;
      line.start = i;
    } else if (!inQuotes) {
      --i;
      done = true;
    }
  }
  pos = i;
  line.length = i - line.start;
  return line.length > 0;
}

template <typename F>
void forEachIniLine(const QByteArray& data, F&& visit) {
  qsizetype pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  IniLine line;
  while (readIniLine(data, pos, line)) visit(line);
}

// QSettings' decoding of a key or section name: '\' is '/', %XX and %UXXXX are characters.
QString unescapedKey(const QByteArray& raw) {
  const QString text = QString::fromUtf8(raw);
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    if (c == u'\\') {
      out += u'/';
      ++i;
      continue;
    }
    if (c != u'%' || i == text.size() - 1) {
      out += c;
      ++i;
      continue;
    }
    qsizetype first = i + 1;
    int digits = 2;
    if (text[first] == u'U') {
      ++first;
      digits = 4;
    }
    bool ok = false;
    const ushort code =
        first + digits <= text.size() ? text.mid(first, digits).toUShort(&ok, 16) : 0;
    if (!ok) {
      out += u'%';
      ++i;
      continue;
    }
    out += QChar(code);
    i = first + digits;
  }
  return out;
}

struct Header {
  QByteArray name;  // trimmed, as QSettings takes it
  bool malformed = false;
};

// QSettings takes a section name up to the first ']' and drops the rest of the line,
// so "[a]b]" would silently become "a". Such headers are marked malformed.
Header sectionHeader(const QByteArray& data, const IniLine& line) {
  const QByteArray text = data.mid(line.start, line.length);
  const qsizetype close = text.indexOf(']');
  if (close < 0) return {text.mid(1).trimmed(), true};
  return {text.mid(1, close - 1).trimmed(), !text.mid(close + 1).trimmed().isEmpty()};
}

bool isGeneral(const QByteArray& name) { return name.compare("general", Qt::CaseInsensitive) == 0; }

// The groups that QSettings made out of malformed section headers, with the header.
std::map<QString, std::string> malformedSections(const QByteArray& data) {
  std::map<QString, std::string> out;
  forEachIniLine(data, [&](const IniLine& line) {
    if (data[line.start] != '[') return;
    const Header header = sectionHeader(data, line);
    if (!header.malformed || isGeneral(header.name)) return;
    const QString group = header.name.compare("%general", Qt::CaseInsensitive) == 0
                              ? QString::fromLatin1(header.name.mid(1))
                              : unescapedKey(header.name);
    out.emplace(group, data.mid(line.start, line.length).toStdString());
  });
  return out;
}

Table buildTable(const Snapshot& snapshot, const QByteArray& text) {
  Table table;
  std::map<QString, std::optional<QVariant>> groups;
  bool hasDefault = false;
  for (auto it = snapshot.values.cbegin(); it != snapshot.values.cend(); ++it) {
    const QString& key = it.key();
    const qsizetype slash = key.lastIndexOf(u'/');
    if (slash < 0) {
      if (key == u"default") {
        table.defaultName = settingText(it.value());
        hasDefault = true;
      } else {
        // Keys of a [General] section land here too: QSettings makes them top-level.
        table.ignored.push_back(
            {key.toStdString(),
             "key outside any device section ([General] is the top level, not a device)"});
      }
      continue;
    }
    auto& uri = groups[key.left(slash)];
    if (key.mid(slash + 1) == u"uri") uri = it.value();
  }
  const auto malformed = malformedSections(text);
  for (const auto& [group, uri] : groups) {
    std::string name = group.toStdString();
    if (auto bad = malformed.find(group); bad != malformed.end()) {
      table.ignored.push_back({name, "malformed section header " + bad->second});
      continue;
    }
    if (std::string problem = nameProblem(name); !problem.empty()) {
      table.ignored.push_back({name, problem});
      continue;
    }
    if (!uri) {
      table.ignored.push_back({name, "no uri"});
      continue;
    }
    table.devices.push_back({std::move(name), settingText(*uri)});
  }
  std::sort(table.devices.begin(), table.devices.end(),
            [](const Device& a, const Device& b) { return a.name < b.name; });
  if (hasDefault) table.defaultIndex = table.indexOf(table.defaultName);
  return table;
}

// The name as QSettings would write it as a value (quoted or escaped where needed).
std::optional<QByteArray> escapedValue(const std::string& name) {
  QTemporaryDir dir;
  if (!dir.isValid()) return std::nullopt;
  const QString path = dir.filePath("value.ini");
  {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("default", QString::fromStdString(name));
    settings.sync();
    if (settings.status() != QSettings::NoError) return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  for (QByteArray line : file.readAll().split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith("default=")) return line.mid(8);
  }
  return std::nullopt;
}

// The text with every top-level default key set to value, or a default line put at
// the top where there is none. Nothing else changes.
QByteArray withDefault(const QByteArray& data, const QByteArray& value) {
  std::vector<std::pair<qsizetype, qsizetype>> spans;
  bool topLevel = true;
  forEachIniLine(data, [&](const IniLine& line) {
    if (data[line.start] == '[') {
      topLevel = isGeneral(sectionHeader(data, line).name);
      return;
    }
    if (!topLevel || line.equals < 0) return;
    qsizetype keyEnd = line.equals;
    while (keyEnd > line.start && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
    if (unescapedKey(data.mid(line.start, keyEnd - line.start)) != u"default") return;
    qsizetype from = line.equals + 1;
    qsizetype to = line.start + line.length;
    while (from < to && isIniSpace(data[from])) ++from;
    while (to > from && isIniSpace(data[to - 1])) --to;
    spans.emplace_back(from, to);
  });
  QByteArray out = data;
  if (spans.empty()) {
    const QByteArray eol = data.contains("\r\n") ? "\r\n" : "\n";
    out.insert(data.startsWith("\xEF\xBB\xBF") ? 3 : 0, "default=" + value + eol);
    return out;
  }
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    out.replace(it->first, it->second - it->first, value);
  }
  return out;
}

QMap<QString, QVariant> withoutDefault(QMap<QString, QVariant> values) {
  values.remove("default");
  return values;
}

bool writeFile(const QString& path, const QByteArray& text, QString* error) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    return fail(error, "cannot create the folder of " + path);
  }
  // Written aside and renamed over, so that a failure leaves the old file whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    return fail(error, "cannot write " + path + ": " + file.errorString());
  }
  return true;
}

}  // namespace

const Device* Table::find(std::string_view name) const {
  const int index = indexOf(name);
  return index < 0 ? nullptr : &devices[static_cast<std::size_t>(index)];
}

int Table::indexOf(std::string_view name) const {
  auto it = std::lower_bound(devices.begin(), devices.end(), name,
                             [](const Device& d, std::string_view n) { return d.name < n; });
  if (it == devices.end() || it->name != name) return -1;
  return static_cast<int>(it - devices.begin());
}

QString tablePath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base.isEmpty() ? QString() : base + "/tarnwick/devices.ini";
}

std::string nameProblem(std::string_view name) {
  if (name.empty()) return "empty name";
  for (char c : name) {
    if (c < 0x20 || c > 0x7e) return "not printable ASCII";
  }
  if (name.size() > 16) return "longer than 16 characters";
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return "contains \"/\" or \"\\\" (QSettings reads both as a subgroup)";
  }
  if (name.find('=') != std::string_view::npos) return "contains \"=\"";
  if (QByteArray::fromRawData(name.data(), static_cast<qsizetype>(name.size()))
          .compare("general", Qt::CaseInsensitive) == 0) {
    return "\"General\" is reserved by QSettings";
  }
  return {};
}

bool validDeviceName(std::string_view name) { return nameProblem(name).empty(); }

LoadResult loadTable() { return loadTable(tablePath()); }

LoadResult loadTable(const QString& path) {
  LoadResult result;
  RawFile raw = readTableFile(path);
  result.status = raw.status;
  if (raw.status == LoadStatus::Missing) {
    result.table = simulatorTable();
    return result;
  }
  if (raw.status == LoadStatus::Unreadable) {
    result.problem = raw.problem;
    return result;
  }
  std::optional<Snapshot> snapshot = readSettings(raw.bytes);
  if (!snapshot) {
    // No room for a private copy: read the file itself, cache and all.
    QSettings settings(path, QSettings::IniFormat);
    snapshot = snapshotOf(settings);
  }
  result.table = buildTable(*snapshot, raw.bytes);
  result.formatError = snapshot->formatError;
  return result;
}

bool saveDefault(const std::string& name, QString* error) {
  return saveDefault(tablePath(), name, error);
}

bool saveDefault(const QString& path, const std::string& name, QString* error) {
  const QString quotedName = "\"" + QString::fromStdString(name) + "\"";
  RawFile raw = readTableFile(path);
  if (raw.status == LoadStatus::Unreadable) {
    return fail(error, "The device table " + path + " cannot be read (" + raw.problem +
                           "); it is left as it is.");
  }
  if (raw.status == LoadStatus::Missing) {
    if (name != kSimulatorName) return fail(error, "There is no device named " + quotedName + ".");
    return writeFile(path, "default=Simulator\n\n[Simulator]\nuri=sim:\n", error);
  }
  const std::optional<Snapshot> before = readSettings(raw.bytes);
  const std::optional<QByteArray> value = escapedValue(name);
  if (!before || !value) return fail(error, "No room for temporary files; nothing was saved.");
  if (buildTable(*before, raw.bytes).indexOf(name) < 0) {
    return fail(error, "There is no device named " + quotedName + " in " + path + ".");
  }
  const QByteArray text = withDefault(raw.bytes, *value);
  // Whatever the file's form, the change must read back as nothing but the new default.
  const std::optional<Snapshot> after = readSettings(text);
  if (!after || withoutDefault(after->values) != withoutDefault(before->values) ||
      settingText(after->values.value("default")) != name) {
    return fail(error, "The default key of " + path +
                           " has a form this window cannot change safely; nothing was saved. "
                           "Set default=" +
                           QString::fromStdString(name) + " in the file by hand.");
  }
  return writeFile(path, text, error);
}

}  // namespace tarnwick::devices
