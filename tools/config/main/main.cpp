// tarnwick-config: reads, compares and changes a configuration file without a panel, so
// that nothing reaches the laser.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/config/ConfigTool.h"

namespace {

bool writeAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG and is reported, instead of the
  // signal killing the tool halfway through a change.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 2;
  std::string out;
  std::string err;
  try {
    // Arguments stay bytes: a file name need not be text in any encoding.
    const std::vector<std::string> args(argv + 1, argv + argc);
    status = tarnwick::configtool::RunConfigTool(args, out, err);
  } catch (const std::exception& e) {
    out.clear();
    err = std::string("tarnwick-config: ") + e.what() + "\n";
    status = 2;
  }
  // A script must not take a cut-off listing for a whole one.
  if (!writeAll(stdout, out)) {
    err += "tarnwick-config: cannot write the output\n";
    status = 2;
  }
  writeAll(stderr, err);
  return status;
}
