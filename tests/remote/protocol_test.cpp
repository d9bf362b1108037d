// Request lines as a client writes them: what each becomes, what is refused and why,
// and the replies' form.
#include <gtest/gtest.h>

#include <string>

#include "control/DigitStep.h"
#include "remote/Protocol.h"
#include "support/flag_names.h"

namespace tarnwick::remote {
namespace {

// Goes through ParseRequest and unwraps the result. A refusal is recorded with ADD_FAILURE, which
// does not stop the test, and a default Request comes back, so std::get is reached only when a
// Request is held. The caller runs on with that empty Request, which is why the tests assert a
// list's size before indexing into it.
Request Accepted(std::string_view line) {
  auto r = ParseRequest(line);
  if (auto* e = std::get_if<Refusal>(&r)) {
    ADD_FAILURE() << line << ": " << e->error;
    return {};
  }
  return std::get<Request>(r);
}

// The two settings are checked by position, so a parser that sorted or regrouped the members would
// fail here. The id comes back as the JSON value it was sent as, the integer 7.
TEST(Protocol, SetKeepsTheOrderWritten) {
  const Request r = Accepted(R"({"op":"set","values":{"ScanFrequency":5,"PIDPiezoP":-3},"id":7})");
  EXPECT_EQ(r.op, Op::Set);
  EXPECT_EQ(r.id, Json(7));
  ASSERT_EQ(r.values.size(), 2u);
  EXPECT_STREQ(r.values[0].setting->name, "ScanFrequency");
  EXPECT_EQ(r.values[1].number, -3);  // out of range: the panel refuses it, with the range
}

TEST(Protocol, EachRequestWithItsArguments) {
  EXPECT_EQ(Accepted(R"({"op":"ping"})").op, Op::Ping);
  EXPECT_TRUE(Accepted(R"({"op":"get"})").names.empty());
  const Request get = Accepted(R"({"op":"get","names":["ScanEnable","TestWaveformIndex"]})");
  // Fatal, unlike the checks around it, because the next line indexes the list and follows the
  // pointer it finds there.
  ASSERT_EQ(get.names.size(), 2u);
  EXPECT_EQ(get.names[1]->kind, SettingKind::WaveformIndex);
  const Request sw = Accepted(R"({"op":"switch","values":{"Lock":true,"ScanEnable":false}})");
  // The pairs stand in the order written, and each bool is the state asked of the box: ScanEnable
  // false stays false here, although its record flag, ScanDisabled, has the opposite sense.
  ASSERT_EQ(sw.switches.size(), 2u);
  EXPECT_TRUE(sw.switches[0].second);
  EXPECT_FALSE(sw.switches[1].second);
  const Request step =
      Accepted(R"({"op":"step","name":"InputOffset","direction":"down","place":3})");
  // Compares addresses: the request must point at the very parameter object in control, not at an
  // equal copy.
  EXPECT_EQ(step.setting->parameter, &control::InputOffset);
  EXPECT_EQ(step.direction, control::StepDirection::Down);
  EXPECT_EQ(step.place, 3);
  EXPECT_EQ(Accepted(R"({"op":"load","path":"/tmp/a b.cfg"})").path, "/tmp/a b.cfg");
  // These four are checked only for being taken. A refusal is reported by the ADD_FAILURE inside
  // Accepted, with the line and the error.
  for (const char* line : {R"({"op":"reset"})", R"({"op":"state"})", R"({"op":"watch"})",
                           R"({"op":"save","path":"/x"})"})
    EXPECT_NO_FATAL_FAILURE(Accepted(line));
  // Undo and redo change the window, so they are refused while the operator is busy.
  EXPECT_EQ(Accepted(R"({"op":"undo"})").op, Op::Undo);
  EXPECT_EQ(Accepted(R"({"op":"redo"})").op, Op::Redo);
  EXPECT_TRUE(Changes(Op::Undo));
  EXPECT_TRUE(Changes(Op::Redo));
  EXPECT_FALSE(Changes(Op::Watch));
  // Any request may say who it comes from.
  EXPECT_EQ(Accepted(R"({"op":"set","values":{"PIDPiezoP":1},"from":"nightly scan"})").from,
            "nightly scan");
  EXPECT_EQ(Accepted(R"({"op":"ping"})").from, "");
  // The limit from both sides: 200 bytes are taken whole and 201 are refused, not shortened. The
  // filler is ASCII, so bytes and characters count the same.
  EXPECT_EQ(Accepted(R"({"op":"undo","from":")" + std::string(200, 'x') + R"("})").from.size(),
            200u);
  const auto tooLong = ParseRequest(R"({"op":"undo","from":")" + std::string(201, 'x') + R"("})");
  ASSERT_TRUE(std::holds_alternative<Refusal>(tooLong));
  EXPECT_EQ(std::get<Refusal>(tooLong).error, "\"from\" holds at most 200 bytes");
}

// json_test.cpp declares a struct of this name in the same tarnwick::remote. The unnamed namespace
// in each file keeps the two apart, so both can be linked into one program.
struct Refused {
  const char* line;
  // A piece of the expected error, not the whole of it; the test searches for it as a substring.
  const char* reason;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// With it a failing case is shown by its request line instead of by the bytes of the struct.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.line; }

class ProtocolRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ProtocolRefuses, WithItsReason) {
  const auto r = ParseRequest(GetParam().line);
  const auto* e = std::get_if<Refusal>(&r);
  // Stops the case when the line was accepted, since the next check reads through the pointer.
  ASSERT_NE(e, nullptr) << GetParam().line;
  EXPECT_NE(e->error.find(GetParam().reason), std::string::npos) << e->error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolRefuses,
    ::testing::Values(
        Refused{"ping", "bad JSON at byte 0"}, Refused{"[1]", "a JSON object"},
        Refused{R"({"id":1})", "has no \"op\""}, Refused{R"({"op":1})", "must be a string"},
        Refused{R"({"op":"fly"})", "unknown request \"fly\"; the requests are ping, get"},
        Refused{R"({"op":"ping","extra":1})", "unknown member \"extra\" for ping"},
        Refused{R"({"op":"get","names":"Lock"})", "array of names"},
        Refused{R"({"op":"get","names":["Lok"]})", "unknown name \"Lok\""},
        Refused{R"({"op":"set","values":{}})", "at least one"},
        Refused{R"({"op":"set","values":[1]})", "needs \"values\""},
        Refused{R"({"op":"set","values":{"PIDPiezoP":1.5}})", "needs an integer, not 1.5"},
        Refused{R"({"op":"set","values":{"PIDPiezoP":"12"}})", "needs an integer"},
        Refused{R"({"op":"set","values":{"PIDPiezoP":1e3}})", "needs an integer"},
        Refused{R"({"op":"set","values":{"Lock":1}})",
                "Lock takes true or false, not 1 (Locked, its name in the settings record, "
                "takes 0 or 1)"},
        Refused{R"({"op":"set","values":{"ScanDisabled":true}})",
                "ScanDisabled takes 0 or 1, not true (ScanEnable, its switch in the window, "
                "takes true or false)"},
        Refused{R"({"op":"set","values":{"PIDCurrentDisabled":2}})", "takes 0 or 1, not 2"},
        Refused{R"({"op":"switch","values":{"BypassAll":"on"}})",
                "BypassAll takes true or false, or 0 or 1, not \"on\""},
        Refused{R"({"op":"set","values":{"ScanEnabled":1}})", "unknown name \"ScanEnabled\""},
        Refused{R"({"op":"set","values":{"TestWaveformIndex":1}})", "has no edit"},
        Refused{R"({"op":"switch","values":{"Lock":"on"}})", "true or false, not \"on\""},
        Refused{R"({"op":"step","name":"Locked","direction":"up","place":0})", "no digits"},
        Refused{R"({"op":"switch","values":{"PIDPiezoP":true}})", "is not a switch"},
        Refused{R"({"op":"step","name":"Lock","direction":"up","place":0})", "no digits"},
        Refused{R"({"op":"step","name":"PIDPiezoP","direction":"left","place":0})", "\"up\""},
        Refused{R"({"op":"step","name":"PIDPiezoP","direction":"up"})", "needs \"place\""},
        Refused{R"({"op":"step","name":"PIDPiezoP","direction":"up","place":-1})", "0 to 10"},
        Refused{R"({"op":"load","path":"default.cfg"})", "absolute path, not \"default.cfg\""},
        Refused{R"({"op":"save"})", "needs \"path\""},
        Refused{R"({"op":"save","path":"/a\u0000b"})", "NUL"},
        Refused{R"({"op":"ping","from":7})", "\"from\" must be a string"},
        Refused{R"({"op":"ping","from":"a\nb"})", "\"from\" must be one line"},
        Refused{R"({"op":"undo","steps":2})", "unknown member \"steps\" for undo"}));

// Every request of the table reads its own members and no other: a member it lacks is
// refused by name, and each member it needs is asked for when left out.
TEST(Protocol, EveryRequestReadsTheMembersItsRowGives) {
  for (const RequestKind& k : kRequests) {
    const std::string name(k.name);
    // For ping this builds {"op":"ping","stray":1}. Requests that also lack a member they need get
    // the same line, so the exact match below requires the unknown member to be reported ahead of
    // the missing one.
    const auto stray = ParseRequest(R"({"op":")" + name + R"(","stray":1})");
    ASSERT_TRUE(std::holds_alternative<Refusal>(stray)) << name;
    EXPECT_EQ(std::get<Refusal>(stray).error, "unknown member \"stray\" for " + name);
    // An empty first key marks a row without members of its own, so the bare request is already
    // complete and must be accepted with the row's op.
    if (k.members.front().key.empty()) {
      EXPECT_EQ(Accepted(R"({"op":")" + name + R"("})").op, k.op);
      continue;
    }
    const auto bare = ParseRequest(R"({"op":")" + name + R"("})");
    // Names are optional: a get without them is accepted with an empty list, so no refusal is
    // expected for such a row.
    if (k.members.front().argument == Argument::Names) {
      EXPECT_TRUE(std::holds_alternative<Request>(bare)) << name << " needs no names";
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Refusal>(bare)) << name;
    // Only the row's first member is looked for, because the bare line lacks them all and the
    // refusal has to ask for that one.
    EXPECT_NE(std::get<Refusal>(bare).error.find(name + " needs \"" +
                                                 std::string(k.members.front().key) + "\""),
              std::string::npos)
        << std::get<Refusal>(bare).error;
  }
}

TEST(Protocol, RefusalKeepsTheIdAndALongLineIsRefused) {
  auto r = ParseRequest(R"({"op":"fly","id":"x1"})");
  EXPECT_EQ(std::get<Refusal>(r).id, Json("x1"));
  const std::string pad(kMaxLineBytes, ' ');
  // {"op":"ping"} is 13 bytes, so with this padding the line is exactly kMaxLineBytes long and
  // still taken. The full pad below makes it 13 bytes too long. Trailing spaces are JSON
  // whitespace, so length alone decides.
  EXPECT_TRUE(std::holds_alternative<Request>(
      ParseRequest(R"({"op":"ping"})" + pad.substr(0, kMaxLineBytes - 13))));
  EXPECT_NE(std::get<Refusal>(ParseRequest(R"({"op":"ping"})" + pad)).error.find("4096"),
            std::string::npos);
}

// Compares whole strings, so member order counts: ok first, then the id or error, then the extra
// members. A null id is left out altogether. The newline inside the error text is escaped, which
// leaves the closing one as the only line break a reader sees.
TEST(Protocol, RepliesAreOneLineWithOkOrError) {
  EXPECT_EQ(OkReply(Json(3), {{"pong", true}}), "{\"ok\":true,\"id\":3,\"pong\":true}\n");
  EXPECT_EQ(OkReply(Json()), "{\"ok\":true}\n");
  EXPECT_EQ(ErrorReply(Json(), "busy: \"x\"\n", {{"busy", true}}),
            "{\"ok\":false,\"error\":\"busy: \\\"x\\\"\\n\",\"busy\":true}\n");
  EXPECT_EQ(EventLine("commit", {{"name", "PIDPiezoP"}, {"value", 12}}),
            "{\"event\":\"commit\",\"name\":\"PIDPiezoP\",\"value\":12}\n");
}

// Together the two lists cover the requests by hand, apart from undo and redo, which are checked
// with their arguments above. A new Op has to be added to one of them to be tested.
TEST(Protocol, OnlyChangingRequestsCanBeBusy) {
  for (Op op : {Op::Set, Op::Switch, Op::Step, Op::Reset, Op::Load}) EXPECT_TRUE(Changes(op));
  for (Op op : {Op::Ping, Op::Get, Op::State, Op::Watch, Op::Save}) EXPECT_FALSE(Changes(op));
}

// The selection chosen for a place is the one the digit step reads as that place, for
// values of every length and sign, and every place a step may take.
TEST(Protocol, SelectionForPlaceIsThePlaceTheStepReads) {
  for (std::int64_t v : {0LL, 5LL, -5LL, 10LL, 99LL, -100LL, 12345LL, -32768LL, 16777215LL}) {
    // Fatal because the loop below takes its upper bound from MaxStepPlace. The bound is
    // inclusive, so the place just past the leading digit is tried too.
    ASSERT_EQ(MaxStepPlace(v), control::LeadingPlace(v) + 1);
    for (int p = 0; p <= MaxStepPlace(v); ++p)
      EXPECT_EQ(control::SteppedPlace(v, SelectionForPlace(v, p)), p) << v << " place " << p;
  }
}

// Each switch by either name, each name with its own values and sense: the state asked
// of the box, through set and switch alike, and the value each name reads back in.
TEST(Protocol, BothNamesOfEverySwitchWithTheirOwnValues) {
  for (const testing::FlagNames& f : testing::kFlagNames) {
    SCOPED_TRACE(f.record);
    const NamedSetting* record = FindSetting(f.record);
    const NamedSetting* window = FindSetting(f.window);
    ASSERT_TRUE(record && window);
    // Both names must lead to the same toggle entry, compared by address; the flag written further
    // down through the window name is then the one the record name reads.
    EXPECT_EQ(record->toggle, window->toggle);
    for (const char* op : {"set", "switch"})
      for (int flag : {0, 1}) {
        // Inequality of two bools flips the flag when the row is inverted. With ScanDisabled and
        // ScanEnable, flag 1 gives checked false, so {"ScanDisabled":1} and {"ScanEnable":false}
        // must ask for the same state.
        const bool checked = (flag == 1) != f.inverted;
        const std::string byRecord = std::string(R"({"op":")") + op + R"(","values":{")" +
                                     f.record + "\":" + std::to_string(flag) + "}}";
        const std::string byWindow = std::string(R"({"op":")") + op + R"(","values":{")" +
                                     f.window + "\":" + (checked ? "true" : "false") + "}}";
        for (const std::string& line : {byRecord, byWindow}) {
          const Request r = Accepted(line);
          const bool isSet = std::string_view(op) == "set";
          ASSERT_EQ(isSet ? r.values.size() : r.switches.size(), 1u) << line;
          // A set request fills values and a switch request fills switches, so the same state is
          // read from a different list depending on op.
          EXPECT_EQ(isSet ? r.values[0].checked : r.switches[0].second, checked) << line;
        }
      }
    ControllerSettings s;
    // Sets the raw record flag to 1 and reads it back by both names. The window name gives a bool
    // in the box's sense, the record name the integer 1. Where both names are the same text, there
    // is one setting and it reads back as the bool.
    s.*(window->toggle->flag) = 1;
    EXPECT_EQ(HeldValue(s, *window), Json(!f.inverted));
    EXPECT_EQ(HeldValue(s, *record),
              std::string(f.record) == f.window ? Json(!f.inverted) : Json(std::int64_t{1}));
  }
  // Ties the two tables together: a flag added to only one of them changes the difference and
  // fails here.
  EXPECT_EQ(RecordFlags().size(), std::size(testing::kFlagNames) - 2) << "two names are one";
}

TEST(Protocol, SwitchNamesCarryTheBoxMeaning) {
  ControllerSettings s;
  s.ScanDisabled = 1;
  s.Locked = 1;
  EXPECT_FALSE(SwitchChecked(s, *FindSetting("ScanEnable")));
  EXPECT_TRUE(SwitchChecked(s, *FindSetting("Lock")));
  s.TestWaveformIndex = 1;
  // A set of TestWaveformIndex is refused because it has no edit, yet its value can still be read.
  EXPECT_EQ(ParameterValue(s, *FindSetting("TestWaveformIndex")), 1);
  // Adding or removing a named setting means changing this number as well.
  EXPECT_EQ(AllSettings().size(), 29u);
}

}  // namespace
}  // namespace tarnwick::remote
