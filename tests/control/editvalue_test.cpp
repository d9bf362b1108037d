// The note beside an edit whose text the commit refused.
#include <gtest/gtest.h>

#include <string>

#include "control/EditValue.h"

namespace tarnwick::control {
namespace {

// What the note beside an edit says when its text is refused.
TEST(RefusalNote, SaysWhyAndWhatIsKept) {
  struct Row {
    const char* text;
    std::int32_t min, max;
    const char* note;
  };
  const Row rows[] = {
      {"12.5", 0, 16777215, "12.5 is not a whole number; kept 11"},
      {"20000000", 0, 16777215, "20000000 is above 16777215; kept 11"},
      {"-1", 0, 16777215, "-1 is below 0; kept 11"},
      {"32768", -32768, 32767, "32768 is above 32767; kept 11"},
      {"-32769", -32768, 32767, "-32769 is below -32768; kept 11"},
      // beyond 32 bits, still on its side of the bounds
      {"99999999999", -32768, 32767, "99999999999 is above 32767; kept 11"},
      {"-99999999999", -32768, 32767, "-99999999999 is below -32768; kept 11"},
      {"", 0, 16777215, "Nothing was entered; kept 11"},
      {"-", 0, 16777215, "- is not a whole number; kept 11"},
      {"+5", 0, 16777215, "+5 is not a whole number; kept 11"},
      {"abcdefghijklmnopqrstuvwxyz", 0, 16777215,
       "abcdefghijklmnopqrstuvw\u2026 is not a whole number; kept 11"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(RefusalNote(QString::fromUtf8(r.text), r.max, r.min, 11).toStdString(), r.note)
        << r.text;
}

}  // namespace
}  // namespace tarnwick::control
