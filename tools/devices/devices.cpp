// tarnwick-devices: shows the device table as the device library reads it, so that an
// operator can see why a board is missing or unusable and mend the file.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/version/Version.h"
#include "platform/dpc/backend.h"
#include "platform/dpc/devicetable.h"
#include "platform/dpc/library.h"
#include "platform/text/hex.h"

namespace {

constexpr const char* kUsage = R"(Usage: tarnwick-devices [--test [NAME] | --help | --version]

Prints the device table of the Tarnwick panel as the device library reads it: the file
it is read from, whether it could be read, the default device, every device with its uri
and whether the uri is usable (and why not), and every entry the library ignores, with
the reason. The table is $XDG_CONFIG_HOME/tarnwick/devices.ini, or
~/.config/tarnwick/devices.ini without XDG_CONFIG_HOME; without the file the table is
the one simulated board "Simulator". Nothing is sent to a board, unless --test.

  --test [NAME]  then test every device, or NAME, as the DPComm window's Test does:
                 read register 30 and print its value, or the step that failed and why;
                 for a uri with verify=all, also read back registers 0 to 48 (but 28)
                 in one batch, and say when the board's settings registers do not read
                 back
  --help         show this text and exit
  --version      show the version and exit

verify= in a tcp, udp or serial uri says what the panel's idle check compares:
verify=switches (the default) reads only the two control registers, 29 and 30, and
compares their switches; verify=all also reads back every settings register the panel
writes and compares them all. Some boards' data addresses do not read back (they read
0, or as status, or with side effects): use verify=all only where they do.

Exit status: 0 when the table was listed (and every device tested answered), 1 when
the file exists but cannot be read, 2 on a wrong command line or an unknown NAME, 3
when a device tested did not answer.
See tarnwick-devices(1).
)";

[[noreturn]] void usageError(const std::string& why) {
  std::fprintf(
      stderr,
      "tarnwick-devices: %s\nUsage: tarnwick-devices [--test [NAME] | --help | --version]\n"
      "Try 'tarnwick-devices --help'.\n",
      why.c_str());
  std::exit(2);
}

struct Options {
  bool test = false;
  std::string only;  // --test NAME
};

// The schemes a uri may use, from the library's registry: each one's syntax and an example.
std::string schemesText() {
  std::string out = "\nSchemes:\n";
  for (const auto& scheme : tarnwick::dpc::schemes()) {
    // The help is the syntax, two blanks, then what it reaches.
    const std::string_view help = scheme.help;
    const auto gap = help.find("  ");
    out += "  " + std::string(help.substr(0, gap)) + "\n";
    if (gap != std::string_view::npos) out += "      " + std::string(help.substr(gap + 2)) + "\n";
    out += "      e.g. uri=" + std::string(scheme.example) + "\n";
  }
  return out;
}

// Exits for --help, --version and anything it does not know; returns to list the table.
Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string text;
    if (arg == "--test" && argc > 3) usageError("--test takes one NAME at most");
    if (arg == "--test" && i == 1) {
      options.test = true;
      if (argc == 3) options.only = argv[2];
      return options;
    }
    if (arg == "--help" || arg == "-h") {
      text = kUsage + schemesText();
    } else if (arg == "--version") {
      text = tarnwick::versionText("tarnwick-devices");
    } else {
      usageError(arg.starts_with('-') ? "unknown option \"" + std::string(arg) + "\""
                                      : "unexpected argument \"" + std::string(arg) + "\"");
    }
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    std::exit(written ? 0 : 2);
  }
  return options;
}

// Names and reasons may hold control bytes from a broken file; show them escaped.
std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      tarnwick::text::appendHexByte(out, c);
    }
  }
  return out;
}

// A cut-off listing must not pass for a whole one.
int finish(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fputs("tarnwick-devices: cannot write the output\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit on its output a write fails and is reported, not a kill.
  std::signal(SIGXFSZ, SIG_IGN);
  const Options options = parseOptions(argc, argv);
  QCoreApplication app(argc, argv);
  using namespace tarnwick::dpc;
  const std::string path = tablePath();
  const LoadResult load = loadTable(path);
  std::printf("Device table: %s\n",
              path.empty() ? "(no configuration folder)" : printable(path).c_str());
  switch (load.status) {
    case LoadStatus::Ok:
      std::printf("Read: yes\n");
      break;
    case LoadStatus::Missing:
      std::printf("Read: no file; the built-in table is used\n");
      break;
    case LoadStatus::Unreadable:
      std::printf("Read: NO, the file cannot be read (%s); the device library cannot be used\n",
                  printable(load.problem).c_str());
      return finish(1);
  }
  const Table& table = load.table;
  if (table.defaultIndex < 0) {
    std::printf("Default: none%s\n",
                table.defaultName.empty()
                    ? " (no default key)"
                    : (" (default=" + printable(table.defaultName) + " names no device)").c_str());
  }
  std::printf("Devices: %zu\n", table.devices.size());
  for (std::size_t i = 0; i < table.devices.size(); ++i) {
    const Device& device = table.devices[i];
    // Looks at the uri only: nothing is opened, created or sent.
    const std::string problem = uriProblem(device.uri);
    std::printf("  %2zu  %-16s  %-8s  %s  %s\n", i, device.name.c_str(),
                static_cast<int>(i) == table.defaultIndex ? "default" : "",
                problem.empty() ? "usable  " : "UNUSABLE", printable(device.uri).c_str());
    if (!problem.empty()) std::printf("        uri: %s\n", printable(problem).c_str());
  }
  if (!table.ignored.empty()) {
    std::printf("Ignored entries: %zu\n", table.ignored.size());
    for (const Ignored& ignored : table.ignored) {
      std::printf("  [%s]  %s\n", printable(ignored.entry).c_str(),
                  printable(ignored.reason).c_str());
    }
  }
  if (!options.test) return finish(0);
  if (!options.only.empty() && table.indexOf(options.only) < 0) {
    std::fprintf(stderr, "tarnwick-devices: no device \"%s\" in the table\n",
                 printable(options.only).c_str());
    return finish(2);
  }
  std::printf("Test:\n");
  std::fflush(stdout);  // each result shows as it comes: a dead host takes a second
  bool allAnswered = true;
  for (const Device& device : table.devices) {
    if (!options.only.empty() && device.name != options.only) continue;
    const bool answered = testDeviceFully(device.name, device.uri, [](const std::string& text) {
      std::printf("  %s\n", printable(text).c_str());
      std::fflush(stdout);
    });
    allAnswered = allAnswered && answered;
  }
  return finish(allAnswered ? 0 : 3);
}
