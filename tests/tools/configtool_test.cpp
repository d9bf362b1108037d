// tarnwick-config: what show prints for every kind of file, that set changes only what
// it names and refuses the rest with the file untouched, that its file is the panel's,
// and that the process speaks to scripts in exit codes and parseable output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/lock/PanelLock.h"
#include "config/ConfigCodec.h"
#include "config/ConfigFile.h"
#include "support/flag_names.h"
#include "support/support.h"
#include "tools/config/ConfigTool.h"

namespace tarnwick::configtool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using S = ControllerSettings;

// Both bounds are held as 64-bit values because Field keeps its ranges in std::int64_t. They serve
// PIDCurrentReserved alone, whose whole 32-bit range is accepted. The refusal test tries
// 2147483648, one past the upper end.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The settings record's names and the ranges set must accept, written out here rather
// than taken from the tool, so that a wrong name, field or bound shows.
struct Field {
  const char* name;
  // Exactly one of number and flag is set in each row and the other is nullptr. The tests branch
  // on number and take flag without a further check, so a row with neither would dereference a
  // null member pointer.
  std::int32_t S::*number;
  std::uint8_t S::*flag;
  // Both ends are inclusive: the round-trip test sets min and max themselves and expects each to
  // be taken.
  std::int64_t min;
  std::int64_t max;
};
// The rows must name each setting once. Show's output is checked to hold as many settings as there
// are rows here, 30, beside the seven spare runs, so a setting added to the record needs a row
// here and a line in kDefaultListing.
const Field kFields[] = {
    {"PIDPiezoP", &S::PIDPiezoP, nullptr, 0, 16777215},
    {"PIDPiezoI", &S::PIDPiezoI, nullptr, 0, 16777215},
    {"PIDPiezoD", &S::PIDPiezoD, nullptr, 0, 16777215},
    {"PIDPiezoG", &S::PIDPiezoG, nullptr, 0, 16777215},
    {"PIDPiezoSetPoint", &S::PIDPiezoSetPoint, nullptr, -32768, 32767},
    {"PIDPiezoDisabled", nullptr, &S::PIDPiezoDisabled, 0, 1},
    {"PIDCurrentP", &S::PIDCurrentP, nullptr, 0, 16777215},
    {"PIDCurrentI", &S::PIDCurrentI, nullptr, 0, 16777215},
    {"PIDCurrentD", &S::PIDCurrentD, nullptr, 0, 16777215},
    {"PIDCurrentG", &S::PIDCurrentG, nullptr, 0, 16777215},
    {"PIDCurrentReserved", &S::PIDCurrentReserved, nullptr, kInt32Min, kInt32Max},
    {"PIDCurrentDisabled", nullptr, &S::PIDCurrentDisabled, 0, 1},
    {"PIDCurrentICutOffFrequency", &S::PIDCurrentICutOffFrequency, nullptr, 0, 65535},
    {"PIDCurrentICutOffDisabled", nullptr, &S::PIDCurrentICutOffDisabled, 0, 1},
    {"PIDCurrentPolarityInverted", nullptr, &S::PIDCurrentPolarityInverted, 0, 1},
    {"InputLowPassCutOffFreq", &S::InputLowPassCutOffFreq, nullptr, 0, 16777215},
    {"InputLowPassDisabled", nullptr, &S::InputLowPassDisabled, 0, 1},
    {"InputHighPassCutOffFreq", &S::InputHighPassCutOffFreq, nullptr, 0, 16777215},
    {"InputHighPassDisabled", nullptr, &S::InputHighPassDisabled, 0, 1},
    {"InputOffset", &S::InputOffset, nullptr, -32768, 32767},
    {"InputGain", &S::InputGain, nullptr, 0, 65535},
    {"ScanDisabled", nullptr, &S::ScanDisabled, 0, 1},
    {"ScanAmplitude", &S::ScanAmplitude, nullptr, 0, 65535},
    {"ScanFrequency", &S::ScanFrequency, nullptr, 0, 16777215},
    {"ScanOffset", &S::ScanOffset, nullptr, -32768, 32767},
    {"Locked", nullptr, &S::Locked, 0, 1},
    {"TestWaveformEnabled", nullptr, &S::TestWaveformEnabled, 0, 1},
    {"TestWaveformIndex", &S::TestWaveformIndex, nullptr, 0, 1},
    {"BypassAll", nullptr, &S::BypassAll, 0, 1},
    {"ScanSetPoint", nullptr, &S::ScanSetPoint, 0, 1},
};

// A flag comes back as its raw byte, not as 0 or 1, so a file that holds 7 for Locked is expected
// to show 7. Widening both kinds to 64 bits also lets std::to_string print the byte as a number.
std::int64_t valueOf(const S& s, const Field& f) {
  return f.number ? std::int64_t{s.*f.number} : std::int64_t{s.*f.flag};
}

// The spare runs: name, offset into SpareBytes, length.
struct SpareRun {
  // The number in the name is the run's offset in the file, whereas index counts within
  // SpareBytes, where the runs are packed one after another. Spare45 starts at file byte 45 but at
  // index 3, just after the three bytes of Spare21.
  const char* name;
  std::size_t index;
  std::size_t size;
};
// Each index is the sum of the sizes before it, ending at 17 + 3 = 20 bytes. With 19 four-byte
// numbers and 11 flags that makes 76 + 11 + 20 = 107, the size of the file.
const SpareRun kSpare[] = {{"Spare21", 0, 3}, {"Spare45", 3, 3},  {"Spare54", 6, 2},
                           {"Spare61", 8, 3}, {"Spare69", 11, 3}, {"Spare81", 14, 3},
                           {"Spare98", 17, 3}};

// Writes a run the way show prints it: two upper-case hex digits a byte with single blanks
// between, so the bytes 0, 0x5A, 0 give "00 5A 00".
std::string spareHex(const S& s, const SpareRun& run) {
  std::string text;
  // Room for the longest piece: a blank, two digits and the terminating zero.
  char buf[4];
  for (std::size_t i = 0; i < run.size; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", s.SpareBytes[run.index + i]);
    text += buf;
  }
  return text;
}

S defaults() {
  S s;
  SetDefaults(s);
  return s;
}

// What the panel's load makes of these bytes.
S loadedFrom(const Bytes& bytes) {
  // The defaults must be in place before decoding, because a short file leaves the settings past
  // its end as they were. With 24 bytes, PIDCurrentP and all below it keep what defaults() put
  // there.
  S s = defaults();
  config::DecodeConfig(bytes, s);
  return s;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The callers use
// different seeds to get unrelated contents.
Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The expected contents of a file that holds s. The copy into a vector lets it be compared
// directly with what read() returns.
Bytes imageOf(const S& s) {
  const config::ConfigImage image = config::EncodeConfig(s);
  return Bytes(image.begin(), image.end());
}

// Runs the tool's commands inside the test process through RunConfigTool and keeps both output
// texts as strings. The real executable, with its streams and exit codes, is left to
// ConfigToolProcess below.
class ConfigToolTest : public ::testing::Test {
 protected:
  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  // Only builds the name and creates nothing. The name is appended byte for byte, so a test may
  // pass subdirectories, "./" or bytes that are not UTF-8, and an empty name gives the directory
  // itself.
  std::string path(const std::string& name) const {
    return QFile::encodeName(dir_.path()).toStdString() + "/" + name;
  }
  // The stream is a temporary that is closed at the end of the statement, so the bytes are in the
  // file before the tool reads it. An empty vector still creates the file, with no bytes in it.
  static void write(const std::string& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened gives nullopt and an empty one gives an empty vector. Comparing
  // the result with expected bytes therefore also fails when the file has vanished.
  static std::optional<Bytes> read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The arguments are those after the program's name. The two texts start empty, so whatever they
  // hold afterwards came from this one command.
  static Result run(const std::vector<std::string>& args) {
    Result r{0, {}, {}};
    r.status = RunConfigTool(args, r.out, r.err);
    return r;
  }
  // "Name = value" lines; notes ("#") are not settings.
  static std::map<std::string, std::string> listing(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto eq = line.find(" = ");
      EXPECT_NE(eq, std::string::npos) << line;
      // The expectation above only records the failure. Without this skip, eq + 3 would wrap round
      // to 2 and a piece of the broken line would be stored as a value.
      if (eq == std::string::npos) continue;
      // A map would quietly keep one of two equal names, so a setting printed twice has to be
      // caught before it is stored.
      EXPECT_FALSE(values.contains(line.substr(0, eq))) << line;
      values[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return values;
  }

  // Each test gets a new directory, removed with the fixture, so the same file name in two tests
  // never clashes.
  QTemporaryDir dir_;
};

// --- show --------------------------------------------------------------------------

const char* const kDefaultListing = R"(PIDPiezoP = 1
PIDPiezoI = 1
PIDPiezoD = 1
PIDPiezoG = 100
PIDPiezoSetPoint = 0
PIDPiezoDisabled = 0
Spare21 = 00 00 00
PIDCurrentP = 1
PIDCurrentI = 1
PIDCurrentD = 1
PIDCurrentG = 100
PIDCurrentReserved = 0
PIDCurrentDisabled = 1
Spare45 = 00 00 00
PIDCurrentICutOffFrequency = 100
PIDCurrentICutOffDisabled = 0
PIDCurrentPolarityInverted = 0
Spare54 = 00 00
InputLowPassCutOffFreq = 500
InputLowPassDisabled = 1
Spare61 = 00 00 00
InputHighPassCutOffFreq = 500
InputHighPassDisabled = 1
Spare69 = 00 00 00
InputOffset = 0
InputGain = 1
ScanDisabled = 0
Spare81 = 00 00 00
ScanAmplitude = 32767
ScanFrequency = 50
# The board scans at 0.0502 Hz
ScanOffset = 0
Locked = 0
TestWaveformEnabled = 1
Spare98 = 00 00 00
TestWaveformIndex = 0
BypassAll = 0
ScanSetPoint = 0
)";

// Compares the whole text, so the order, the spare runs, the size line and the place of the scan
// rate note are all fixed here. The parameterised cases below look up values by name and would not
// notice a changed order.
TEST_F(ConfigToolTest, DefaultsFileShowsTheDefaultsInFileOrder) {
  const std::string file = path("default.cfg");
  write(file, imageOf(defaults()));
  const Result r = run({"show", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "# " + file + ": 107 bytes\n" + kDefaultListing);
}

// The names in file order, as the defaults listing has them.
std::vector<std::string> namesInFileOrder() {
  std::vector<std::string> names;
  std::istringstream lines(kDefaultListing);
  // The note on the scan rate is dropped, which leaves 37 names. A name ends at the first blank,
  // so "Spare21 = 00 00 00" gives "Spare21".
  for (std::string line; std::getline(lines, line);)
    if (line[0] != '#') names.push_back(line.substr(0, line.find(' ')));
  return names;
}

struct ShowCase {
  // Also the file's name and the suffix of the test's name, so each label must be unique and keep
  // to the letters and digits that GoogleTest accepts there.
  const char* label;
  Bytes bytes;
  std::vector<std::string> notes;  // each must appear in the output
  std::size_t firstAtDefault;      // index in file order of the first name left at default
  // Set only when the file ends inside a number, so that some of its bytes come from the file and
  // the rest from the default.
  const char* partlyFromFile;      // nullptr: none
};
// GoogleTest finds this overload by argument lookup and prints the label for a failing case, where
// it would otherwise dump the raw bytes of the struct.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.label; }

// The count of all names, 30 settings and 7 spare runs. Used as firstAtDefault it points just past
// the last name, which makes the expected list of defaulted names empty.
constexpr std::size_t kNone = 37;

std::vector<ShowCase> showCases() {
  Bytes flags = imageOf(defaults());
  // Neither 7 here nor 2 below is a value that set would accept for a switch. Show must still
  // print the byte as it stands instead of reducing it to 1.
  flags[96] = 7;     // Locked
  flags[106] = 2;    // ScanSetPoint
  flags[21] = 0xAB;  // a spare byte
  // The short cases follow from the offsets. PIDCurrentI occupies bytes 28 to 31, so 30 bytes
  // supply two of its four, and the first name wholly at its default is PIDCurrentD, index 9. A
  // file of 24 bytes ends exactly before PIDCurrentP, index 7, so nothing is split. The long case
  // ignores 200 - 107 = 93 bytes.
  return {
      {"defaults", imageOf(defaults()), {": 107 bytes\n"}, kNone, nullptr},
      {"empty", {}, {": 0 bytes", "every setting keeps its default"}, 0, nullptr},
      {"short30",
       randomBytes(30, 1),
       {": 30 bytes, short of 107\n",
        "# The file ends here: PIDCurrentI takes its low 2 bytes from the file and keeps the "
        "rest of its default; everything below keeps its default, as a load leaves it.\n"
        "PIDCurrentI = "},
       9,
       "PIDCurrentI"},
      {"short24",
       randomBytes(24, 2),
       {"# The file ends here: this and everything below keeps its default, as a load leaves "
        "it.\nPIDCurrentP = 1\n"},
       7,
       nullptr},
      {"long200",
       randomBytes(200, 3),
       {": 200 bytes; the 93 past byte 107 are ignored\n"},
       kNone,
       nullptr},
      {"random107", randomBytes(107, 4), {": 107 bytes\n"}, kNone, nullptr},
      {"oddFlags",
       flags,
       {"Locked = 7\n", "ScanSetPoint = 2\n", "Spare21 = AB 00 00\n"},
       kNone,
       nullptr},
  };
}

class ShowTest : public ConfigToolTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowTest, ShowsWhatALoadMakesOfTheFile) {
  const ShowCase& c = GetParam();
  const std::string file = path(std::string(c.label) + ".cfg");
  write(file, c.bytes);
  // The expectation comes from the same decoder as a load, so this test shows that the tool agrees
  // with a load. It cannot reveal a wrong offset in the decoder itself.
  const S expected = loadedFrom(c.bytes);

  const Result text = run({"show", file});
  ASSERT_EQ(text.status, 0) << text.err;
  const auto values = listing(text.out);
  // The count catches a name too many, which the lookups below would miss. A name too few makes
  // at() throw, and that fails the test.
  EXPECT_EQ(values.size(), std::size(kFields) + std::size(kSpare));
  for (const Field& f : kFields)
    EXPECT_EQ(values.at(f.name), std::to_string(valueOf(expected, f))) << f.name;
  for (const SpareRun& run : kSpare) EXPECT_EQ(values.at(run.name), spareHex(expected, run));
  for (const std::string& note : c.notes)
    EXPECT_NE(text.out.find(note), std::string::npos) << note << "\n" << text.out;

  const Result json = run({"--json", "show", file});
  ASSERT_EQ(json.status, 0) << json.err;
  QJsonParseError error;
  const QJsonObject o =
      QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).object();
  // Text that does not parse gives an empty object above, so the parse error is checked before any
  // member is read. Otherwise each lookup would fail in turn and hide the cause.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
  EXPECT_EQ(o["file"].toString().toStdString(), file);
  // The size of the file as found, not the 107 bytes a load uses, so the long case must report 200
  // here and 93 ignored.
  EXPECT_EQ(o["size"].toInteger(), static_cast<qint64>(c.bytes.size()));
  EXPECT_EQ(o["ignoredBytes"].toInteger(),
            c.bytes.size() > 107 ? static_cast<qint64>(c.bytes.size() - 107) : 0);
  const QJsonObject settings = o["settings"].toObject();
  // The spare runs are kept out of this object and have one of their own, so only the 30 settings
  // count.
  EXPECT_EQ(settings.size(), static_cast<qsizetype>(std::size(kFields)));
  // The fallback lies outside the 32-bit range, so a missing name or a value that is not a number
  // cannot pass for any setting.
  for (const Field& f : kFields)
    EXPECT_EQ(settings[f.name].toInteger(-999999999999), valueOf(expected, f)) << f.name;
  for (const SpareRun& run : kSpare)
    EXPECT_EQ(o["spare"].toObject()[run.name].toString().toStdString(), spareHex(expected, run));
  std::vector<std::string> left;
  for (const auto& name : o["leftAtDefaults"].toArray())
    left.push_back(name.toString().toStdString());
  const std::vector<std::string> names = namesInFileOrder();
  // Guards the iterator arithmetic below: firstAtDefault may be as large as kNone, which is in
  // range only while the listing holds that many names.
  ASSERT_EQ(names.size(), kNone);
  EXPECT_EQ(left, std::vector<std::string>(
                      names.begin() + static_cast<std::ptrdiff_t>(c.firstAtDefault), names.end()));
  // Without a partly read setting the key must still be there with a JSON null. A missing key
  // gives an undefined value, for which isNull() is false.
  if (c.partlyFromFile)
    EXPECT_EQ(o["partlyFromFile"].toString().toStdString(), c.partlyFromFile);
  else
    EXPECT_TRUE(o["partlyFromFile"].isNull());
}

INSTANTIATE_TEST_SUITE_P(Files, ShowTest, ::testing::ValuesIn(showCases()),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

// Nothing but a regular file holds a configuration: a FIFO or a device is refused, not
// shown as an empty or a zeroed file, and a set leaves it as it was.
TEST_F(ConfigToolTest, ShowAndSetRefuseWhatItCannotRead) {
  std::filesystem::create_directory(path("adir"));
  // Opening a FIFO for reading blocks until something writes to it, so a tool that simply opened
  // it would hang here. /dev/zero below never ends, so a read to the end would not return either.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", path("zero"));
  const struct {
    std::string file;
    const char* why;
  } cases[] = {
      {path("missing.cfg"), "No such file or directory"},
      {path("adir"), "not a regular file"},
      {path("fifo"), "not a regular file"},
      {path("zero"), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = run({"show", c.file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The message has to give both the path as it was passed and the reason, and the loop also
    // requires empty standard output, so that a script never takes a refusal for a listing.
    EXPECT_NE(r.err.find("cannot read \"" + c.file + "\": " + c.why), std::string::npos) << r.err;
  }
  for (const char* name : {"fifo", "zero"}) {
    const Result r = run({"set", path(name), "Locked=1"});
    EXPECT_EQ(r.status, 2) << name;
  }
  // The status alone would not show a replaced file. A write that renames a new file into place
  // would leave a regular file here, and one in place of the link checked below.
  struct stat st {};
  ASSERT_EQ(::stat(path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_symlink(path("zero")));
}

// --- set ---------------------------------------------------------------------------

// Every setting at both ends of its range, over a file whose every byte is set, so that a
// set that touches anything but its own field (a spare byte, a neighbour) shows.
TEST_F(ConfigToolTest, SetThenShowRoundTripsEverySettingAtBothEnds) {
  const Bytes start = randomBytes(107, 7);
  const std::string file = path("roundtrip.cfg");
  for (const Field& f : kFields) {
    for (const std::int64_t value : {f.min, f.max}) {
      // Written afresh for every value, so each comparison shows the effect of one assignment and
      // not of those before it.
      write(file, start);
      const Result r = run({"set", file, std::string(f.name) + "=" + std::to_string(value)});
      ASSERT_EQ(r.status, 0) << f.name << " " << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(listing(run({"show", file}).out).at(f.name), std::to_string(value)) << f.name;

      // The expected file is the starting one decoded, changed in one field and encoded again. The
      // random spare bytes pass through that unchanged, so a set that cleared them would fail the
      // comparison.
      S wanted = loadedFrom(start);
      if (f.number)
        wanted.*f.number = static_cast<std::int32_t>(value);
      else
        wanted.*f.flag = static_cast<std::uint8_t>(value);
      EXPECT_EQ(read(file), imageOf(wanted)) << f.name << "=" << value;
    }
  }
}

// Each switch by its record name with 0 or 1 and by its window name with on or off, each
// with its own sense: the same byte in the file, and show names it by the record.
TEST_F(ConfigToolTest, SetTakesBothNamesOfEverySwitchEachWithItsOwnValues) {
  const std::string file = path("flags.cfg");
  for (const testing::FlagNames& f : testing::kFlagNames) {
    for (const int flag : {0, 1}) {
      // Turns the record's value into the window's. For PIDPiezoDisabled, which is inverted, 1
      // means off, so the pair is PIDPiezoDisabled=1 and PIDPiezoEnable=off. For Locked, 1 means
      // on and the pair is Locked=1 and Lock=on.
      const bool on = (flag == 1) != f.inverted;
      const std::string byRecord = std::string(f.record) + "=" + std::to_string(flag);
      const std::string byWindow = std::string(f.window) + "=" + (on ? "on" : "off");
      for (const std::string& arg : {byRecord, byWindow}) {
        // Start from the defaults for each spelling, or the second would pass merely because the
        // first had already set the byte.
        write(file, imageOf(defaults()));
        const Result r = run({"set", file, arg});
        ASSERT_EQ(r.status, 0) << arg << ": " << r.err;
        const std::map<std::string, std::string> shown = listing(run({"show", file}).out);
        EXPECT_EQ(shown.at(f.record), std::to_string(flag)) << arg;
        // ScanSetPoint and BypassAll have the same name in both places, so only the other switches
        // can be checked for an absent window name.
        if (std::string_view(f.record) != f.window) {
          EXPECT_FALSE(shown.contains(f.window));
        }
      }
    }
  }
}

TEST_F(ConfigToolTest, SetRefusesBadInputAndLeavesTheFileAlone) {
  const Bytes start = randomBytes(107, 8);
  const std::string file = path("keep.cfg");
  struct Bad {
    std::vector<std::string> assignments;
    // A part of the message is enough: it is searched for in standard error and also labels the
    // case when it fails.
    const char* message;
  };
  // Three groups are easy to overlook. A number too large for 32 bits is refused as no integer,
  // while one that fits but exceeds the field is out of range. The two names of one switch count
  // as the same setting given twice. And where a good assignment precedes a bad one, the good one
  // must not be saved either.
  const Bad cases[] = {
      {{"Nonsense=1"}, "\"Nonsense\" is not a setting"},
      {{"pidpiezop=1"}, "\"pidpiezop\" is not a setting"},
      {{"PIDPiezoP"}, "is not Name=value"},
      {{"=1"}, "\"\" is not a setting"},
      {{"Spare21=0"}, "Spare21 holds spare bytes"},
      {{"PIDPiezoP="}, "PIDPiezoP: \"\" is not a decimal integer"},
      {{"PIDPiezoP=12abc"}, "is not a decimal integer"},
      {{"PIDPiezoP=+1"}, "is not a decimal integer"},
      {{"PIDPiezoP= 1"}, "is not a decimal integer"},
      {{"PIDPiezoP=1.5"}, "is not a decimal integer"},
      {{"PIDPiezoP=0x10"}, "is not a decimal integer"},
      {{"PIDCurrentReserved=2147483648"}, "is not a decimal integer"},
      {{"PIDPiezoP=16777216"}, "PIDPiezoP: 16777216 is out of range (0 to 16777215)"},
      {{"PIDPiezoP=-1"}, "PIDPiezoP: -1 is out of range"},
      {{"PIDPiezoSetPoint=-32769"}, "out of range (-32768 to 32767)"},
      {{"PIDCurrentICutOffFrequency=65536"}, "out of range (0 to 65535)"},
      {{"Locked=2"}, "Locked takes 0 or 1, not \"2\" (Lock, its switch in the window"},
      {{"Locked=on"}, "Locked takes 0 or 1, not \"on\""},
      {{"Lock=1"}, "Lock takes on or off, not \"1\" (Locked, its name in the settings record"},
      {{"PIDCurrentEnable=true"}, "PIDCurrentEnable takes on or off, not \"true\""},
      {{"BypassAll=yes"}, "BypassAll takes on or off, or 0 or 1, not \"yes\""},
      {{"Lock=on", "Locked=0"}, "Locked is given more than once"},
      {{"TestWaveformIndex=2"}, "TestWaveformIndex: 2 is out of range (0 to 1)"},
      {{"PIDPiezoP=5", "Locked=7"}, "Locked takes 0 or 1, not \"7\""},
      {{"PIDPiezoP=5", "PIDPiezoP=6"}, "PIDPiezoP is given more than once"},
      {{}, "usage: tarnwick-config set FILE Name=value"},
  };
  for (const Bad& c : cases) {
    write(file, start);
    std::vector<std::string> args = {"set", file};
    args.insert(args.end(), c.assignments.begin(), c.assignments.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read(file), start) << c.message;
  }
  // A bad assignment must not create a missing file either.
  EXPECT_EQ(run({"set", path("new.cfg"), "Locked=9"}).status, 2);
  // The bad value is found before the missing file would be created from the defaults.
  EXPECT_FALSE(std::filesystem::exists(path("new.cfg")));
}

TEST_F(ConfigToolTest, SetDoesNotReplaceAFileItCannotRead) {
  // A path that exists but cannot be read must not be taken for a missing file and
  // overwritten with the defaults.
  std::filesystem::create_directory(path("adir"));
  const Result r = run({"set", path("adir"), "Locked=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(path("adir")));
}

TEST_F(ConfigToolTest, SetReportsAFailedWriteAndLeavesNothing) {
  // The file counts as missing, so the set gets as far as writing and fails there, since its
  // directory does not exist.
  const std::string file = path("no/such/dir/x.cfg");
  const Result r = run({"set", file, "Locked=1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Cannot create file"), std::string::npos) << r.err;
  // Tests the first missing directory of the path, so a set that created the parents on its way
  // and then failed would show too.
  EXPECT_FALSE(std::filesystem::exists(path("no")));
}

TEST_F(ConfigToolTest, SetWrites107BytesWhateverTheFileHeld) {
  S withP = defaults();
  withP.PIDPiezoP = 5;
  const Bytes longStart = randomBytes(200, 9);
  const Bytes shortStart = randomBytes(30, 10);
  struct Case {
    const char* label;
    // nullopt means that no file is written before the command, which differs from an empty file:
    // each has a note of its own.
    std::optional<Bytes> start;
    Bytes wanted;
    const char* note;
  };
  // A short or long file is taken as a load sees it and then changed. From 30 bytes, the settings
  // up to PIDCurrentD's predecessor come from the file and the rest from the defaults, and the
  // result is written out at full length.
  S fromShort = loadedFrom(shortStart);
  fromShort.PIDPiezoP = 5;
  S fromLong = loadedFrom(longStart);
  fromLong.PIDPiezoP = 5;
  const Case cases[] = {
      {"missing", std::nullopt, imageOf(withP), "did not exist; it was created from the defaults"},
      {"empty", Bytes{}, imageOf(withP), "held 0 of 107 bytes"},
      {"short", shortStart, imageOf(fromShort), "held 30 of 107 bytes; the settings past them"},
      {"long", longStart, imageOf(fromLong), "held 200 bytes; the 93 past byte 107 were dropped"},
  };
  for (const Case& c : cases) {
    const std::string file = path(std::string(c.label) + ".cfg");
    if (c.start) write(file, *c.start);
    const Result r = run({"set", file, "PIDPiezoP=5"});
    ASSERT_EQ(r.status, 0) << c.label << r.err;
    EXPECT_EQ(r.out, "");
    // The command succeeds and still speaks on standard error, so a caller must judge by the
    // status and not by an empty error text.
    EXPECT_NE(r.err.find(c.note), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(read(file), c.wanted) << c.label;
  }
}

// The panel's save is the codec and the atomic writer; set must produce the same file.
TEST_F(ConfigToolTest, SetWritesTheFileThePanelSaves) {
  // Both files start from the defaults: by-set.cfg does not exist yet, so the tool begins there as
  // well. Each drawn value then goes into the record and into the arguments, and one command sets
  // all 30.
  S s = defaults();
  std::mt19937 random(11);
  std::vector<std::string> args = {"set", path("by-set.cfg")};
  for (const Field& f : kFields) {
    // The distribution includes both ends, which matches the table's ranges, so every value drawn
    // is one that set must accept.
    std::uniform_int_distribution<std::int64_t> pick(f.min, f.max);
    const std::int64_t value = pick(random);
    if (f.number)
      s.*f.number = static_cast<std::int32_t>(value);
    else
      s.*f.flag = static_cast<std::uint8_t>(value);
    args.push_back(std::string(f.name) + "=" + std::to_string(value));
  }
  const config::ConfigImage image = config::EncodeConfig(s);
  config::WriteConfigBytes(path("by-panel.cfg"), image);
  ASSERT_EQ(run(args).status, 0);
  EXPECT_EQ(read(path("by-set.cfg")), read(path("by-panel.cfg")));
  EXPECT_EQ(read(path("by-set.cfg"))->size(), 107u);
}

TEST_F(ConfigToolTest, DefaultsWritesTheFirstRunFile) {
  // Written out as bytes and not built with imageOf(), because a changed default or layout would
  // change both sides of that comparison alike and go unnoticed.
  const Bytes firstRun = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0xFF, 0x7F, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::string file = path("d.cfg");
  write(file, randomBytes(150, 12));  // replaced whole
  ASSERT_EQ(run({"defaults", file}).status, 0);
  EXPECT_EQ(read(file), firstRun);
}

// --- diff --------------------------------------------------------------------------

TEST_F(ConfigToolTest, DiffPrintsOnlyWhatDiffers) {
  const Bytes base = imageOf(defaults());
  // A copy of the default file with one byte replaced, so that each case below differs from base
  // in a known place.
  auto with = [&](std::size_t offset, std::uint8_t byte) {
    Bytes b = base;
    b[offset] = byte;
    return b;
  };
  Bytes longer = base;
  longer.resize(150, 0xEE);
  struct Case {
    const char* label;
    Bytes b;
    // 0 when a load sees no difference and 1 when it sees one. 2 is kept for failures such as the
    // missing file at the end of this test.
    int status;
    std::string out;
  };
  // The offsets give the expected text. Byte 19 is the top byte of PIDPiezoSetPoint, which starts
  // at 16, so 0x80 there sets only the sign bit and reads as -2147483648. Byte 22 is the second of
  // the run that starts at 21. The file cut at 40 bytes equals the full one because the defaults
  // fill in what it lacks.
  const Case cases[] = {
      {"same", base, 0, ""},
      // As a load sees them: the tail past 107 and the bytes a short file lacks don't count.
      {"longer", longer, 0, ""},
      {"shortSame", Bytes(base.begin(), base.begin() + 40), 0, ""},
      {"flagByte", with(96, 7), 1, "Locked: 0 -> 7\n"},
      {"setVersusOne", with(106, 1), 1, "ScanSetPoint: 0 -> 1\n"},
      {"spare", with(22, 0x5A), 1, "Spare21: 00 00 00 -> 00 5A 00\n"},
      {"negative", with(19, 0x80), 1, "PIDPiezoSetPoint: 0 -> -2147483648\n"},
      {"two",
       [&] {
         Bytes b = with(0, 2);
         b[101] = 1;
         return b;
       }(),
       1, "PIDPiezoP: 1 -> 2\nTestWaveformIndex: 0 -> 1\n"},
  };
  const std::string a = path("a.cfg");
  write(a, base);
  for (const Case& c : cases) {
    const std::string b = path(std::string(c.label) + ".cfg");
    write(b, c.b);
    const Result r = run({"diff", a, b});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
  // Flags compare by their bytes: 1 and 7 both mean set, but the files differ.
  write(path("one.cfg"), with(96, 1));
  write(path("seven.cfg"), with(96, 7));
  EXPECT_EQ(run({"diff", path("one.cfg"), path("seven.cfg")}).out, "Locked: 1 -> 7\n");

  const Result missing = run({"diff", a, path("missing.cfg")});
  EXPECT_EQ(missing.status, 2);
  // No partial result may appear when the second file cannot be read, since empty output with
  // status 0 means equal files.
  EXPECT_EQ(missing.out, "");
}

TEST_F(ConfigToolTest, DiffJsonNamesEachDifference) {
  Bytes b = imageOf(defaults());
  b[96] = 7;
  b[21] = 1;
  write(path("a.cfg"), imageOf(defaults()));
  write(path("b.cfg"), b);
  const Result r = run({"--json", "diff", path("a.cfg"), path("b.cfg")});
  EXPECT_EQ(r.status, 1);
  QJsonParseError error;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
  const QJsonObject d = o["differences"].toObject();
  EXPECT_EQ(d.size(), 2);
  // Each difference is a pair, the first file's value and then the second's. Settings are numbers,
  // while spare runs are the same hex strings that the text form prints.
  EXPECT_EQ(d["Locked"].toArray(), (QJsonArray{0, 7}));
  EXPECT_EQ(d["Spare21"].toArray(), (QJsonArray{"00 00 00", "01 00 00"}));

  const Result same = run({"--json", "diff", path("a.cfg"), path("a.cfg")});
  EXPECT_EQ(same.status, 0);
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(same.out))["differences"]
                  .toObject()
                  .isEmpty())
      << same.out;
}

// --- text in output ----------------------------------------------------------------

// show says what the board runs with the file's amplitude and frequency: the divider
// of amplitude 50 at 50 mHz is held at 65535, so the board scans faster than asked.
TEST_F(ConfigToolTest, ShowTellsTheRateTheBoardScansAt) {
  const std::string file = path("slow.cfg");
  S s = defaults();
  // The default frequency of 50 mHz stays. The divider would be 250000 / (50 x 0.05) = 100000,
  // above the limit of 65535, so the rate becomes 250000 / (50 x 65535), about 0.0763 Hz.
  s.ScanAmplitude = 50;
  write(file, imageOf(s));
  const Result text = run({"show", file});
  EXPECT_NE(text.out.find("ScanFrequency = 50\n# The board scans at 0.0763 Hz, the slowest it "
                          "can at amplitude 50\n"),
            std::string::npos)
      << text.out;
  const Result json = run({"--json", "show", file});
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  EXPECT_NEAR(object["scanRateHz"].toDouble(), 250000.0 / (50.0 * 65535.0), 1e-6) << json.out;
  EXPECT_EQ(object["scanRate"].toString(),
            "The board scans at 0.0763 Hz, the slowest it can at amplitude 50");
  // A frequency of 0 gives no rate, so the JSON must carry no number there.
  s.ScanFrequency = 0;
  write(file, imageOf(s));
  EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(run({"--json", "show", file}).out))
                  .object()["scanRateHz"]
                  .isNull());
}

// A panel runs in the directory: it holds the lock there, as a started panel does, in
// the user's state directory, or in the runtime one where the state directory could
// hold none.
class RunningPanelTest : public ConfigToolTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    ASSERT_TRUE(state_.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(runtime_.path()).constData(), 0700), 0);
    // Both variables are set before the lock directory is chosen and stay set during the test. The
    // tool runs in this same process, so it looks for the panel's lock under the same two
    // directories.
    runtimeEnv_.emplace("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()).constData());
    stateEnv_.emplace("XDG_STATE_HOME", QFile::encodeName(state_.path()).constData());
    // The lock is taken for the directory behind this descriptor, the one that holds the test's
    // files. That is what makes their default.cfg the running panel's.
    dirFd_ = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd_, 0);
    const std::string lockDir = std::string(GetParam()) == "state"
                                    ? lock::chooseLockDirectory().path
                                    : QFile::encodeName(runtime_.path()).toStdString();
    ASSERT_FALSE(lockDir.empty());
    auto taken = lock::PanelLock::take(lockDir, dirFd_);
    ASSERT_EQ(taken.outcome, lock::PanelLock::Outcome::Taken) << taken.problem;
    // The lock lives as long as panel_ holds it. Assigning an empty PanelLock, as the tests do
    // midway, stands for closing the panel.
    panel_ = std::move(taken.lock);
  }
  // GoogleTest calls this even when an assertion in SetUp fails, so each step must cope with
  // something that was never set up: hence the check of the descriptor, which starts at -1. The
  // lock goes first, while its directory and environment are still in place.
  void TearDown() override {
    panel_ = {};
    if (dirFd_ >= 0) ::close(dirFd_);
    stateEnv_.reset();
    runtimeEnv_.reset();
  }

  QTemporaryDir runtime_, state_;
  // Optional because the variables can be set only once the directories above are known to exist,
  // and must be restored at a chosen moment in TearDown.
  std::optional<testing::ScopedEnv> runtimeEnv_, stateEnv_;
  int dirFd_ = -1;
  lock::PanelLock panel_;
};

INSTANTIATE_TEST_SUITE_P(LockIn, RunningPanelTest, ::testing::Values("state", "runtime"));

// set and defaults leave a running panel's default.cfg alone, by any path to it, and say
// who holds it and what to do; other files there, --force, and a closed panel go ahead.
TEST_P(RunningPanelTest, SetRefusesTheDefaultCfgOfARunningPanel) {
  const std::string file = path("default.cfg");
  const Bytes before = imageOf(defaults());
  write(file, before);
  // The test itself holds the lock, so the process the tool must name is this one.
  const std::string pid = "process " + std::to_string(::getpid());
  // The second spelling reaches the same file through "./", so comparing path strings would not be
  // enough to recognise it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", file, "PIDPiezoP=42"},
        std::vector<std::string>{"set", path("./default.cfg"), "PIDPiezoP=42"},
        std::vector<std::string>{"defaults", file}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.err.find(pid), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("change it in the panel's window, or close the panel first"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read(file), before);
  }
  EXPECT_EQ(run({"set", file, "NoSuchSetting=1"}).err.find("panel"), std::string::npos)
      << "a wrong command line is told first";

  EXPECT_EQ(run({"set", path("laser.cfg"), "PIDPiezoP=42"}).status, 0);
  const Result forced = run({"--force", "set", file, "PIDPiezoP=42"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The refused commands have left the defaults in place, so after --force only PIDPiezoP differs
  // from them.
  S expected = defaults();
  expected.PIDPiezoP = 42;
  EXPECT_EQ(read(file), imageOf(expected));
  EXPECT_EQ(run({"--force", "show", file}).status, 2) << "--force is for the writing commands";

  panel_ = {};
  EXPECT_EQ(run({"set", file, "PIDPiezoP=43"}).status, 0) << "the panel has closed";
}

// show of a running panel's default.cfg says the file is not what the panel holds, once,
// at the end; other files, and the file once the panel has closed, carry no such note.
TEST_P(RunningPanelTest, ShowNotesThatARunningPanelHoldsOtherValues) {
  const std::string file = path("default.cfg");
  write(file, imageOf(defaults()));
  write(path("laser.cfg"), imageOf(defaults()));
  const std::string note = "# a panel runs here (process " + std::to_string(::getpid()) +
                           "); it holds other values: tarnwick-ctl get\n";
  const Result r = run({"show", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without this check, output shorter than the note would make the subtraction below wrap round
  // and substr() throw.
  ASSERT_GE(r.out.size(), note.size());
  EXPECT_EQ(r.out.substr(r.out.size() - note.size()), note);
  // The first and last places where the words occur are the same, so the note appears once. The
  // check above has already shown that it is there at all.
  EXPECT_EQ(r.out.find("a panel runs here"), r.out.rfind("a panel runs here"));
  EXPECT_EQ(run({"show", path("laser.cfg")}).out.find("a panel runs"), std::string::npos);
  EXPECT_EQ(run({"--json", "show", file}).out.find("a panel runs"), std::string::npos)
      << "the JSON stays one object";
  panel_ = {};
  EXPECT_EQ(run({"show", file}).out.find("a panel runs"), std::string::npos);
}

TEST_F(ConfigToolTest, AnyFileNameGivesValidJsonAndSafeText) {
  // A quote, a backslash, a line break, an escape sequence and a byte that is not valid UTF-8, so
  // both the JSON quoting and the terminal text are put to the test by one name.
  const std::string name = "we\"ird\\\n\x1b[31m\xFF.cfg";
  const std::string file = path(name);
  write(file, imageOf(defaults()));
  const Result json = run({"--json", "show", file});
  ASSERT_EQ(json.status, 0) << json.err;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out;
  // The characters JSON can carry come back unchanged. The byte 0xFF has no UTF-8 meaning and
  // returns as the replacement character U+FFFD, whose three bytes are written here.
  EXPECT_EQ(doc["file"].toString().toStdString(), path("we\"ird\\\n\x1b[31m\xEF\xBF\xBD.cfg"));

  // The text listing keeps the terminal's control bytes out.
  const Result text = run({"show", file});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_NE(text.out.find("\\x0A\\x1B[31m"), std::string::npos) << text.out;
  // Qt cannot remove a name that is not UTF-8; the temporary directory needs it gone.
  std::filesystem::remove(file);
}

// --- the process ---------------------------------------------------------------------

class ConfigToolProcess : public ConfigToolTest {
 protected:
  struct Run {
    int status;
    QByteArray out;
    QByteArray err;
  };
  // Starts the built program itself and not RunConfigTool. With stdoutFile given, its output goes
  // to that file and the returned out stays empty. A run that crashes or outlasts 30 seconds fails
  // the test here, whatever the caller checks.
  static Run exec(const QStringList& args, const QString& stdoutFile = {}) {
    QProcess process;
    if (!stdoutFile.isEmpty()) process.setStandardOutputFile(stdoutFile);
    process.start(QStringLiteral(TARNWICK_CONFIG_TOOL), args);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
  }
  QString qpath(const std::string& name) const { return QFile::decodeName(path(name).c_str()); }
};

TEST_F(ConfigToolProcess, ExitCodesAndStreams) {
  write(path("a.cfg"), imageOf(defaults()));
  Bytes b = imageOf(defaults());
  // Changes the low byte of PIDPiezoP from 1 to 9, so that the two files differ in one setting and
  // diff has something to report with status 1.
  b[0] = 9;
  write(path("b.cfg"), b);
  // The cases share one directory and run in order. Only whether a stream carries text is checked,
  // as the wording is covered by the tests above.
  const struct {
    QStringList args;
    int status;
    bool out;  // anything on standard output
    bool err;  // anything on standard error
  } cases[] = {
      {{"--help"}, 0, true, false},
      {{"show", qpath("a.cfg")}, 0, true, false},
      {{"show", qpath("missing.cfg")}, 2, false, true},
      {{"diff", qpath("a.cfg"), qpath("a.cfg")}, 0, false, false},
      {{"diff", qpath("a.cfg"), qpath("b.cfg")}, 1, true, false},
      {{"diff", qpath("a.cfg"), qpath("missing.cfg")}, 2, false, true},
      {{"set", qpath("a.cfg"), "PIDPiezoP=16777216"}, 2, false, true},
      {{"set", qpath("c.cfg"), "PIDPiezoP=3"}, 0, false, true},  // says it created c.cfg
      {{"defaults", qpath("d.cfg")}, 0, false, false},
      {{}, 2, false, true},
      {{"frobnicate"}, 2, false, true},
      {{"--bogus", "show", qpath("a.cfg")}, 2, false, true},
      {{"--json", "set", qpath("a.cfg"), "Locked=1"}, 2, false, true},
      {{"show"}, 2, false, true},
      {{"show", qpath("a.cfg"), qpath("b.cfg")}, 2, false, true},
  };
  for (const auto& c : cases) {
    const Run r = exec(c.args);
    const QString label = c.args.join(' ');
    EXPECT_EQ(r.status, c.status) << label.toStdString() << "\n" << r.err.toStdString();
    EXPECT_EQ(!r.out.isEmpty(), c.out) << label.toStdString();
    EXPECT_EQ(!r.err.isEmpty(), c.err) << label.toStdString();
  }
  EXPECT_EQ(read(path("a.cfg")), imageOf(defaults()));  // the refused set left it alone
  EXPECT_EQ(read(path("d.cfg")), imageOf(defaults()));
}

TEST_F(ConfigToolProcess, AScriptReadsTheOutput) {
  // The file does not exist yet, so this also takes two settings in one command from the defaults
  // to a complete file.
  ASSERT_EQ(exec({"set", qpath("x.cfg"), "PIDPiezoSetPoint=-123", "Locked=1"}).status, 0);
  const Run json = exec({"--json", "show", qpath("x.cfg")});
  ASSERT_EQ(json.status, 0);
  const QJsonDocument doc = QJsonDocument::fromJson(json.out);
  ASSERT_TRUE(doc.isObject()) << json.out.toStdString();
  EXPECT_EQ(doc["settings"]["PIDPiezoSetPoint"].toInt(), -123);
  EXPECT_EQ(doc["settings"]["Locked"].toInt(), 1);
  EXPECT_EQ(doc["size"].toInt(), 107);

  // A "--" ends the options, and the file name after it is still taken as the operand.
  const Run text = exec({"show", "--", qpath("x.cfg")});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(listing(text.out.toStdString()).at("PIDPiezoSetPoint"), "-123");

  const Run help = exec({"--help"});
  for (const Field& f : kFields) EXPECT_TRUE(help.out.contains(f.name)) << f.name;
}

// Past a file-size limit the write fails and says so; the signal must not kill the
// tool halfway, leaving its temporary file beside the old one.
TEST_F(ConfigToolProcess, AFileSizeLimitFailsTheSetAndLeavesTheFile) {
  write(path("a.cfg"), imageOf(defaults()));
  QProcess process;
  // The modifier runs in the child between fork and exec, so the limit binds the tool and not the
  // test process, which still has files to write.
  process.setChildProcessModifier([] {
    // 50 bytes is less than the 107 to be written, so the write must fail partway. The hard limit
    // is lowered as well, so the tool cannot simply raise its own.
    const struct rlimit small = {50, 50};
    ::setrlimit(RLIMIT_FSIZE, &small);
  });
  process.start(QStringLiteral(TARNWICK_CONFIG_TOOL), {"set", qpath("a.cfg"), "Locked=1"});
  ASSERT_TRUE(process.waitForFinished(30000));
  const std::string err = process.readAllStandardError().toStdString();
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process. A normal exit shows
  // that the tool got past the signal and could report the error and tidy up.
  ASSERT_EQ(process.exitStatus(), QProcess::NormalExit)
      << "killed by signal " << process.exitCode();
  EXPECT_EQ(process.exitCode(), 2) << err;
  EXPECT_NE(err.find("a.cfg"), std::string::npos) << err;
  EXPECT_EQ(read(path("a.cfg")), imageOf(defaults()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path("")))
    names.push_back(entry.path().filename());
  // The listing must hold the old file alone, so a temporary file written anywhere in the same
  // directory would show, whatever its name.
  EXPECT_EQ(names, std::vector<std::string>{"a.cfg"}) << "nothing left behind";
}

TEST_F(ConfigToolProcess, AFailedOutputIsAnError) {
  write(path("a.cfg"), imageOf(defaults()));
  // Every write to /dev/full fails for want of space. Reading the file succeeds here, so status 2
  // can come only from the output that could not be delivered.
  const Run r = exec({"show", qpath("a.cfg")}, "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains("cannot write the output")) << r.err.toStdString();
}

}  // namespace
}  // namespace tarnwick::configtool
