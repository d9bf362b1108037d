// The installed program as a desktop starts it: tarnwick in an empty directory, on the
// X server the tests run under. Bare Xvfb has no window manager, so the test plays its
// part and sends the close request (WM_DELETE_WINDOW) itself, as a title bar's close
// button would; the program must then save default.cfg and end with 0.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_support.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::testing::Bytes;
using tarnwick::testing::kDefaultBytes;
using tarnwick::testing::ReadFile;

// A small X client: enough to find a process's window and ask it to close.
class XClient {
 public:
  XClient() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XClient() { xcb_disconnect(c_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The property's data as 32-bit items (CARDINAL, ATOM) or bytes (strings).
  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t property) {
    const auto cookie = xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c_, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {data, data + xcb_get_property_value_length(reply.get()) / 4};
  }
  std::string text(xcb_window_t w, xcb_atom_t property) {
    const auto cookie = xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c_, cookie, nullptr), &std::free);
    if (!reply || reply->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  // The top-level, viewable window of the process pid, if it has one yet.
  std::optional<xcb_window_t> windowOf(std::int64_t pid) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr), &std::free);
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const xcb_atom_t netPid = atom("_NET_WM_PID");
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      const xcb_window_t w = children[i];
      const std::vector<std::uint32_t> owner = cardinals(w, netPid);
      if (owner.empty() || owner.front() != static_cast<std::uint32_t>(pid)) continue;
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr),
          &std::free);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return w;
    }
    return std::nullopt;
  }

  // What a window manager sends when the operator closes the window.
  void requestClose(xcb_window_t w) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
};

TEST(RealBinaryTest, StartsInAnEmptyDirectoryAndSavesTheDefaultsWhenClosed) {
  XClient x;
  ASSERT_TRUE(x.ok()) << "no X server: run under Xvfb";
  QTemporaryDir root;
  const QString work = root.path() + "/work";
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir().mkpath(root.path() + "/config"));

  QProcess panel;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", root.path() + "/config");  // no device table: the simulator
  env.insert("QT_QPA_PLATFORM", "xcb");
  panel.setProcessEnvironment(env);
  panel.setWorkingDirectory(work);
  panel.setProcessChannelMode(QProcess::ForwardedChannels);
  panel.start(QStringLiteral(TARNWICK_BINARY), {});
  ASSERT_TRUE(panel.waitForStarted(10000));

  std::optional<xcb_window_t> window;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return (window = x.windowOf(panel.processId())).has_value(); }, 20000))
      << "the panel's window did not show";
  EXPECT_EQ(x.text(*window, x.atom("_NET_WM_NAME")), "Tarnwick");
  const std::vector<std::uint32_t> icon = x.cardinals(*window, x.atom("_NET_WM_ICON"));
  ASSERT_GE(icon.size(), 2u) << "the window carries the program's icon";
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  EXPECT_FALSE(fs::exists(fs::path(work.toStdString()) / "default.cfg"));

  x.requestClose(*window);
  ASSERT_TRUE(panel.waitForFinished(20000)) << "the close request did not end the panel";
  EXPECT_EQ(panel.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(panel.exitCode(), 0);
  EXPECT_EQ(ReadFile(fs::path(work.toStdString()) / "default.cfg"), kDefaultBytes);
}

}  // namespace
