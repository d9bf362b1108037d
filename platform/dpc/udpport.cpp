/*
 * Names the program that holds a UDP port, for the message of a failed bind. udpPortHolder reads
 * the kernel's socket tables, has udpSocketInodes pick the inodes bound to the port, and then
 * looks through the descriptors of this user's processes for a link to one of them. Whatever
 * cannot be read is passed over, so the answer may be empty and callers need wording for that.
 */
#include "platform/dpc/udpport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/dpc/uri.h"

namespace tarnwick::dpc {
namespace {

using namespace std::chrono_literals;
using RealTime = std::chrono::steady_clock;

// A file that cannot be opened reads as empty. Files in /proc give no useful size, so reading goes
// on to the end or until the text has passed 4 MiB.
std::string readSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 22)) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<std::uint64_t> udpSocketInodes(std::string_view procNetUdp, std::uint16_t port) {
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
  // local_address "HEXADDRESS:HEXPORT".
  std::vector<std::uint64_t> inodes;
  while (!procNetUdp.empty()) {
    const auto eol = procNetUdp.find('\n');
    std::string_view line = procNetUdp.substr(0, eol);
    procNetUdp = eol == std::string_view::npos ? std::string_view() : procNetUdp.substr(eol + 1);
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const auto start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const auto end = std::min(line.find(' '), line.size());
      fields.push_back(line.substr(0, end));
      line.remove_prefix(end);
    }
    // The heading starts with sl, without a colon, and is skipped here; the inode is the tenth
    // field, hence at least 10.
    if (fields.size() < 10 || !fields[0].ends_with(':')) continue;
    const auto colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    std::uint64_t local = 0, inode = 0;
    const std::string_view portHex = fields[1].substr(colon + 1);
    // The 0x prefix makes parseUriNumber read hex: 0100007F:04D2 gives 0x04D2, port 1234.
    if (portHex.empty() || !parseUriNumber("0x" + std::string(portHex), 0xffff, local)) continue;
    if (local != port || !parseUriNumber(fields[9], UINT64_MAX, inode) || inode == 0) continue;
    inodes.push_back(inode);
  }
  return inodes;
}

std::string udpPortHolder(std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  // An IPv6 socket can hold the port for IPv4 as well, so both tables count.
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    const auto found = udpSocketInodes(readSmallFile(table), port);
    inodes.insert(inodes.end(), found.begin(), found.end());
  }
  if (inodes.empty()) return {};
  std::vector<std::string> links;
  for (const std::uint64_t inode : inodes)
    links.push_back("socket:[" + std::to_string(inode) + "]");
  // Only this user's processes show their descriptors; a bound on time keeps a machine
  // with many processes from holding the open.
  const auto giveUp = RealTime::now() + 100ms;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  std::string holder;
  const uid_t me = ::geteuid();
  while (holder.empty() && RealTime::now() < giveUp) {
    const dirent* entry = ::readdir(proc);
    if (!entry) break;
    const std::string pid = entry->d_name;
    // Only all-digit names in /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = "/proc/" + pid;
    struct stat info {};
    if (::stat(base.c_str(), &info) != 0 || info.st_uid != me) continue;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) continue;
    for (const dirent* fd; RealTime::now() < giveUp && (fd = ::readdir(fds));) {
      char target[64];
      // readlink writes no terminating null, so n gives the length; the entries . and .. are no
      // links and fail here.
      const ssize_t n = ::readlink((base + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      if (std::find(links.begin(), links.end(), std::string(target, static_cast<std::size_t>(n))) ==
          links.end())
        continue;
      // comm ends in a newline; trimmed, the result reads like litex_server (process 4242).
      std::string name = readSmallFile(base + "/comm");
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      holder = (name.empty() ? std::string("a program") : name) + " (process " + pid + ")";
      break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return holder;
}

}  // namespace tarnwick::dpc
