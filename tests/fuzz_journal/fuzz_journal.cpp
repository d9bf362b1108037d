// Any bytes as a journal line: no crash, no hang, no overflow (the sanitizers watch).
// An entry that is read writes back as one line that reads again to the same entry, and
// the states after it are computed without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "history/Journal.h"

using namespace tarnwick::history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto entry = DecodeEntry(line);
  if (!entry) return 0;
  const std::string text = EncodeEntry(*entry, {"/lab", 1, 2});
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) std::abort();
  const auto again = DecodeEntry(std::string_view(text).substr(0, text.size() - 1));
  if (!again || !(*again == *entry)) std::abort();
  const std::vector<Entry> entries{*entry, *again};
  if (StatesAfter(entries).size() != 2) std::abort();
  (void)ChangesText(*entry);
  (void)Summary(*entry);
  return 0;
}
