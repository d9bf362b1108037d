// Any file content reads as a table without a crash, and the table keeps its rules.
// One change drawn from the input is made; where it is one the table allows, it must
// succeed, and the result must read as exactly that change, with the same entries
// still ignored.
//
// Input: a change kind byte, a name (length byte, bytes), a uri (length byte, bytes),
// then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dpc/devicetable.h"

namespace {

using namespace tarnwick::dpc;

// Takes at most what is left, so a short input gives a shorter or empty view instead of an
// out-of-range read; the view points into the fuzzer's buffer.
std::string_view take(std::string_view& input, std::size_t size) {
  size = std::min(size, input.size());
  const std::string_view out = input.substr(0, size);
  input.remove_prefix(size);
  return out;
}

// The cast keeps a length byte in 0 to 255, where a signed char could turn into a huge size. A
// length of 5 with two bytes left yields those two.
std::string_view takeCounted(std::string_view& input) {
  const std::size_t size = input.empty() ? 0 : static_cast<unsigned char>(take(input, 1)[0]);
  return take(input, size);
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRules(const Table& table) {
  for (std::size_t i = 0; i < table.devices.size(); ++i) {
    check(nameProblem(table.devices[i].name).empty());
    // Strictly ascending, so this rules out duplicate names as well as disorder.
    if (i > 0) check(table.devices[i - 1].name < table.devices[i].name);
  }
  check(table.defaultIndex >= -1 && table.defaultIndex < static_cast<int>(table.devices.size()));
  if (table.defaultIndex >= 0)
    check(table.devices[static_cast<std::size_t>(table.defaultIndex)].name == table.defaultName);
  for (const Ignored& ignored : table.ignored) check(!ignored.reason.empty());
}

bool isIgnored(const Table& table, std::string_view entry) {
  return std::any_of(table.ignored.begin(), table.ignored.end(),
                     [&](const Ignored& i) { return i.entry == entry; });
}

// Sorted so that two tables compare by content, whatever order they list them in; repeats still
// count.
std::vector<std::string> ignoredEntries(const Table& table) {
  std::vector<std::string> out;
  for (const Ignored& i : table.ignored) out.push_back(i.entry);
  std::sort(out.begin(), out.end());
  return out;
}

bool sameDevice(const Device& a, const Device& b) { return a.name == b.name && a.uri == b.uri; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The low two bits choose the change, 0x10 aims it at a listed device and 0x20 makes an edit
  // rename. With 0x32, an edit renames a listed device, if there is one and the name is not empty.
  const std::uint8_t kind = input.empty() ? 0 : static_cast<std::uint8_t>(take(input, 1)[0]);
  const std::string name(takeCounted(input));
  const std::string uri(takeCounted(input));
  const std::string_view file = input;

  const Table before = parseTable(file);
  checkRules(before);

  // The device a change aims at: one of the table's, picked by the name's first byte.
  std::string target = name;
  if (!before.devices.empty() && !name.empty() && (kind & 0x10))
    target = before.devices[static_cast<unsigned char>(name[0]) % before.devices.size()].name;
  const bool isDevice = before.indexOf(target) >= 0;
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  const bool uriOk = uri.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  const bool defaultRepeated = isIgnored(before, "default");

  TableChange change;
  Table expected = before;
  // Binds one way only: while false, the change may be refused or made, but one that is made must
  // still match `expected`.
  bool mustSucceed = false;
  std::string expectedDefault = before.defaultName;
  auto eraseTarget = [&] {
    std::erase_if(expected.devices, [&](const Device& d) { return d.name == target; });
  };
  switch (kind % 4) {
    case 0:
      change = SetDefault{target};
      expectedDefault = target;
      mustSucceed = isDevice && !defaultRepeated;
      break;
    case 1:
      change = AddDevice{name, uri};
      expected.devices.push_back({name, uri});
      mustSucceed = nameProblem(name).empty() && uriOk && before.indexOf(name) < 0 &&
                    !isIgnored(before, name);
      break;
    case 2: {
      const std::string newName = (kind & 0x20) ? name + "x" : target;
      change = EditDevice{target, newName, uri};
      eraseTarget();
      expected.devices.push_back({newName, uri});
      if (expectedDefault == target) expectedDefault = newName;
      // An edit that keeps its name skips the name checks, since the device itself already holds
      // that name. Renaming the default device also changes the default, so an ignored "default"
      // entry lifts the demand there too.
      mustSucceed =
          isDevice && uriOk &&
          (newName == target ||
           (nameProblem(newName).empty() && before.indexOf(newName) < 0 &&
            !isIgnored(before, newName) && (before.defaultName != target || !defaultRepeated)));
      break;
    }
    default:
      change = RemoveDevice{target};
      eraseTarget();
      if (expectedDefault == target) expectedDefault.clear();
      mustSucceed = isDevice;
      break;
  }
  // The drawn name and uri add up to 255 bytes each, so a file this near the limit may be refused
  // for want of room.
  if (file.size() > kMaxTableBytes - 1024) mustSucceed = false;

  const ChangeResult result = applyChange(file, change);
  if (mustSucceed) check(result.ok);
  if (!result.ok) {
    check(!result.problem.empty() && result.bytes.empty());
    return 0;
  }
  const Table after = parseTable(result.bytes);
  checkRules(after);
  // Edited and added devices were pushed at the end; sorting gives the order `checkRules` has just
  // demanded of `after`, so the two compare index by index.
  std::sort(expected.devices.begin(), expected.devices.end(),
            [](const Device& a, const Device& b) { return a.name < b.name; });
  check(after.devices.size() == expected.devices.size());
  for (std::size_t i = 0; i < after.devices.size(); ++i)
    check(sameDevice(after.devices[i], expected.devices[i]));
  // Looked up by name in the new table, because adding, renaming or removing a device can shift
  // the indices.
  check(after.defaultIndex == (expectedDefault.empty() ? -1 : after.indexOf(expectedDefault)));
  check(ignoredEntries(after) == ignoredEntries(before));
  return 0;
}
