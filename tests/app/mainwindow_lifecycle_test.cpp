// Start-up and shutdown with the configuration file: what is loaded and pushed, what the
// close saves, and a close whose save fails.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/ConfigCodec.h"
#include "panel.h"
#include "platform/vcl/application.h"
#include "platform/vcl/edit.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A valid image far from the defaults: in bounds, flags 0 or 1, odd spare bytes and a
// reserved value, so it must come back byte for byte.
Bytes NonDefaultImage() {
  ControllerSettings s = Defaults();
  s.PIDPiezoP = 123456;
  s.PIDPiezoSetPoint = -1000;
  s.PIDPiezoDisabled = 1;
  s.PIDCurrentI = 0x00ABCDEF;
  s.PIDCurrentReserved = -559038737;
  s.PIDCurrentDisabled = 0;
  s.PIDCurrentPolarityInverted = 1;
  s.InputOffset = -32768;
  s.ScanFrequency = 1000;
  s.ScanAmplitude = 100;
  s.Locked = 1;
  s.TestWaveformEnabled = 0;
  s.TestWaveformIndex = 1;
  s.ScanSetPoint = 1;
  for (std::size_t i = 0; i < s.SpareBytes.size(); ++i)
    s.SpareBytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const config::ConfigImage image = config::EncodeConfig(s);
  return Bytes(image.begin(), image.end());
}

// The text of the first message box a watcher saw, "" when none showed.
QString FirstText(const MessageBoxWatcher& watcher) {
  return watcher.seen().empty() ? QString() : watcher.seen().front().text;
}

class LifecycleTest : public PanelTest {
 protected:
  fs::path config() const { return fs::path(sandbox.work().toStdString()) / "default.cfg"; }
  void StartShown(const std::string& uri = "sim:") {
    Start(uri);
    form->show();
  }
};

TEST_F(LifecycleTest, FirstRunClosedWithoutAChangeSavesTheDefaults) {
  StartShown();
  EXPECT_EQ(settings().WorkingDirectory, sandbox.work().toStdString());
  EXPECT_EQ(settings().DefaultConfigPath, config().string());
  EXPECT_EQ(CurrentHintHidePause(), 10000);
  EXPECT_TRUE(form->close());
  const config::ConfigImage expected = config::EncodeConfig(Defaults());
  EXPECT_EQ(ReadFile(config()), Bytes(expected.begin(), expected.end()));
}

TEST_F(LifecycleTest, ASavedFileComesBackByteForByteWithSpareBytesAndReserved) {
  const Bytes image = NonDefaultImage();
  WriteFile(config(), image);
  StartShown();
  EXPECT_EQ(settings().PIDCurrentReserved, -559038737);
  EXPECT_EQ(ui().PIDPiezoSetPointEdit->Text(), "-1000");
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadFile(config()), image);
}

struct SizeCase {
  const char* name;
  int size;  // -1: no file
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LoadSizeTest : public LifecycleTest, public ::testing::WithParamInterface<SizeCase> {};

// A file of N bytes replaces the first N bytes of the defaults; the push runs either way.
TEST_P(LoadSizeTest, OverlaysTheDefaultsAndPushes) {
  const int n = GetParam().size;
  Bytes file = NonDefaultImage();
  file.resize(static_cast<std::size_t>(std::max(n, 0)),
              0x5A);  // past 107: junk that must be ignored
  if (n >= 0) WriteFile(config(), file);
  Start();
  const config::ConfigImage defaults = config::EncodeConfig(Defaults());
  Bytes expected(defaults.begin(), defaults.end());
  std::copy_n(file.begin(), std::min<std::size_t>(file.size(), 107), expected.begin());
  const config::ConfigImage loaded = config::EncodeConfig(settings());
  EXPECT_EQ(Bytes(loaded.begin(), loaded.end()), expected);
  EXPECT_EQ(board()->latchCount(), 20);
  EXPECT_TRUE(NoMessageBoxShown());
}

INSTANTIATE_TEST_SUITE_P(Files, LoadSizeTest,
                         ::testing::Values(SizeCase{"missing", -1}, SizeCase{"empty", 0},
                                           SizeCase{"bytes30", 30}, SizeCase{"bytes107", 107},
                                           SizeCase{"bytes200", 200}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(LifecycleTest, AThirtyByteFileCutsPIDCurrentIInHalf) {
  Bytes file = NonDefaultImage();
  file.resize(30);
  WriteFile(config(), file);
  Start();
  EXPECT_EQ(settings().PIDCurrentP, 1);           // bytes 24..27 hold the default 1 in this image
  EXPECT_EQ(settings().PIDCurrentI, 0x0000CDEF);  // low half from the file, high half default
  EXPECT_EQ(settings().PIDCurrentD, 1);
}

TEST_F(LifecycleTest, AFlagByteOfTwoIsSavedAsOne) {
  Bytes file = NonDefaultImage();
  file[106] = 2;  // ScanSetPoint
  file[20] = 2;   // PIDPiezoDisabled
  WriteFile(config(), file);
  StartShown();
  EXPECT_EQ(settings().ScanSetPoint, 1);
  EXPECT_EQ(settings().PIDPiezoDisabled, 1);
  EXPECT_FALSE(ui().PIDPiezoEnableCheckBox->isChecked());
  EXPECT_TRUE(form->close());
  const Bytes saved = ReadFile(config());
  EXPECT_EQ(saved[106], 1);
  EXPECT_EQ(saved[20], 1);
}

// The save goes to the directory that was current at start-up.
TEST_F(LifecycleTest, TheSaveGoesToTheStartUpDirectory) {
  StartShown();
  const fs::path elsewhere = fs::path(sandbox.work().toStdString()) / "elsewhere";
  fs::create_directory(elsewhere);
  fs::current_path(elsewhere);
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(fs::exists(config()));
  EXPECT_FALSE(fs::exists(elsewhere / "default.cfg"));
}

// Without a board, or with a table the library cannot read, the window still opens with
// no message, and closing it still saves.
struct NoBoardCase {
  const char* name;
  std::function<void(const Sandbox&)> prepare;
};
void PrintTo(const NoBoardCase& c, std::ostream* os) { *os << c.name; }

class NoBoardTest : public LifecycleTest, public ::testing::WithParamInterface<NoBoardCase> {};

TEST_P(NoBoardTest, TheWindowOpensAndTheCloseSaves) {
  GetParam().prepare(sandbox);
  form = std::make_unique<TForm3>();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_EQ(ui().PIDPiezoGEdit->Text(), "100");
  EXPECT_TRUE(form->close());
  const config::ConfigImage expected = config::EncodeConfig(Defaults());
  EXPECT_EQ(ReadFile(config()), Bytes(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, NoBoardTest,
    ::testing::Values(
        NoBoardCase{"BoardAbsent", [](const Sandbox& s) { s.useSim("Bench", "sim:?fail=open"); }},
        NoBoardCase{"TableUnreadable",
                    [](const Sandbox& s) { fs::create_directory(s.tableFile().toStdString()); }},
        NoBoardCase{"NoDefaultDevice",
                    [](const Sandbox& s) { s.writeTable("[Bench]\nuri=sim:\n"); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A close whose save fails ------------------------------------------------------

// Runs a body with the effective user of nobody, so file permissions apply even to root;
// the saved user id stays root so the test can come back.
class AsNobody {
 public:
  AsNobody() {
    ok_ = ::geteuid() == 0 && ::setresgid(static_cast<gid_t>(-1), 65534, 0) == 0 &&
          ::setresuid(static_cast<uid_t>(-1), 65534, 0) == 0;
  }
  ~AsNobody() {
    if (!ok_) return;
    (void)::setresuid(static_cast<uid_t>(-1), 0, 0);
    (void)::setresgid(static_cast<gid_t>(-1), 0, 0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct SaveFailure {
  const char* name;
  bool saves;  // the close goes ahead
};
void PrintTo(const SaveFailure& c, std::ostream* os) { *os << c.name; }

class SaveFailureTest : public LifecycleTest, public ::testing::WithParamInterface<SaveFailure> {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    LifecycleTest::TearDown();
  }
  std::string mounted_;
};

TEST_P(SaveFailureTest, KeepsTheOldFileAndTheWindowOpen) {
  const std::string row = GetParam().name;
  const fs::path work(sandbox.work().toStdString());
  fs::path dir = work;
  const Bytes old = NonDefaultImage();

  if (row == "full_disk") {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    dir = work / "small";
    fs::create_directory(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = dir.string();
  }
  if (row == "file_not_writable" || row == "directory_read_only") {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    fs::permissions(fs::path(sandbox.work().toStdString()).parent_path(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  }
  fs::current_path(dir);
  WriteFile(dir / "default.cfg", old);
  StartShown();
  ASSERT_EQ(settings().DefaultConfigPath, (dir / "default.cfg").string());
  settings().PIDPiezoP = 4242;  // something new to save

  std::optional<AsNobody> nobody;
  struct rlimit oldLimit {};
  if (row == "full_disk") {
    Bytes filler(4096, 0xEE);
    for (int i = 0;; ++i) {
      std::ofstream out(dir / ("filler" + std::to_string(i)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(filler.data()), std::streamsize(filler.size()));
      out.flush();
      if (!out) break;
    }
  } else if (row == "short_write") {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    struct rlimit small = oldLimit;
    small.rlim_cur = 50;
    ::setrlimit(RLIMIT_FSIZE, &small);
  } else if (row == "file_not_writable") {
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "default.cfg",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    nobody.emplace();
    ASSERT_TRUE(nobody->ok());
  } else if (row == "directory_read_only") {
    fs::permissions(dir / "default.cfg", fs::perms::all);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    nobody.emplace();
    ASSERT_TRUE(nobody->ok());
  } else if (row == "cannot_be_created") {
    fs::remove_all(dir);
    fs::current_path(work.parent_path());
  }

  const bool closed = form->close();
  if (row == "short_write") ::setrlimit(RLIMIT_FSIZE, &oldLimit);
  nobody.reset();
  QCoreApplication::processEvents();

  EXPECT_EQ(closed, GetParam().saves);
  EXPECT_EQ(form->isVisible(), !GetParam().saves);
  if (GetParam().saves) {
    EXPECT_TRUE(FirstText(boxes).isEmpty()) << FirstText(boxes).toStdString();
    const config::ConfigImage now = config::EncodeConfig(settings());
    EXPECT_EQ(ReadFile(dir / "default.cfg"), Bytes(now.begin(), now.end()));
  } else {
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen().front().icon, QMessageBox::Critical);
    EXPECT_TRUE(FirstText(boxes).contains("default.cfg")) << FirstText(boxes).toStdString();
    if (row != "cannot_be_created") {
      EXPECT_EQ(ReadFile(dir / "default.cfg"), old);
    }
  }
  if (fs::exists(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "default.cfg" || name.rfind("filler", 0) == 0) << "left behind: " << name;
    }
  }
  std::error_code ignored;
  fs::permissions(dir, fs::perms::all, ignored);
  if (!closed) {
    // The window is still there; once the cause is gone the next close saves.
    if (!mounted_.empty()) {
      for (int i = 0; fs::exists(dir / ("filler" + std::to_string(i))); ++i)
        fs::remove(dir / ("filler" + std::to_string(i)));
    }
    fs::create_directories(dir);
    fs::permissions(dir / "default.cfg", fs::perms::all, ignored);
    EXPECT_TRUE(form->close());
    const config::ConfigImage now = config::EncodeConfig(settings());
    EXPECT_EQ(ReadFile(dir / "default.cfg"), Bytes(now.begin(), now.end()));
  }
  fs::current_path(work.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveFailureTest,
                         ::testing::Values(SaveFailure{"full_disk", false},
                                           SaveFailure{"short_write", false},
                                           SaveFailure{"file_not_writable", false},
                                           SaveFailure{"directory_read_only", true},
                                           SaveFailure{"cannot_be_created", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A default.cfg that exists but cannot be read -----------------------------------

struct UnreadCase {
  const char* name;
  const char* obstacle;                              // what stands at default.cfg
  const char* why;                                   // as the refusal names it
  enum class Then { Kept, Removed, Replaced } then;  // what becomes of it before a last close
};
void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class UnreadDefaultTest : public LifecycleTest, public ::testing::WithParamInterface<UnreadCase> {};

// It is ignored at start-up, as a missing one, so the defaults are pushed; but the close
// must not replace what it never read: while it stands the save is refused, the window
// stays, and the file is as it was. Once it is gone, or something else stands at its
// name, the close saves.
TEST_P(UnreadDefaultTest, IsIgnoredAndNotReplacedWhileItStands) {
  using Then = UnreadCase::Then;
  const std::string row = GetParam().obstacle;
  const Then then = GetParam().then;
  const fs::path file = config();
  const Bytes stored = NonDefaultImage();
  std::optional<AsNobody> nobody;
  if (row == "no_read_permission") {
    WriteFile(file, stored);
    fs::permissions(file, fs::perms::owner_write);
    if (::geteuid() == 0) {
      // Root reads anything: the panel runs as nobody, who owns the file but may only
      // write it, as the operator who made it 0200 does.
      fs::permissions(file.parent_path().parent_path(),
                      fs::perms::owner_all | fs::perms::others_exec);
      fs::permissions(file.parent_path(), fs::perms::all);
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      sandbox.useSim(kDevice);  // nobody may read the table, not write it
      nobody.emplace();
      ASSERT_TRUE(nobody->ok());
    }
  } else if (row == "fifo") {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  } else if (row == "link_to_dev_zero") {
    fs::create_symlink("/dev/zero", file);
  } else if (row == "directory") {
    fs::create_directory(file);
  }
  StartShown();

  const config::ConfigImage defaults = config::EncodeConfig(Defaults());
  const config::ConfigImage now = config::EncodeConfig(settings());
  EXPECT_EQ(Bytes(now.begin(), now.end()), Bytes(defaults.begin(), defaults.end()));
  ASSERT_NE(board(), nullptr);
  EXPECT_EQ(board()->latchCount(), 20) << "the defaults were pushed";
  EXPECT_TRUE(NoMessageBoxShown());

  const std::string refusal = std::string("default.cfg could not be read when Tarnwick started (") +
                              GetParam().why +
                              "), so saving would replace settings it never loaded";
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen().front().icon, QMessageBox::Critical);
  EXPECT_EQ(FirstText(boxes).toStdString(), refusal);
  ui().SaveConfig1->trigger();
  EXPECT_EQ(boxes.seen().size(), 2u) << "File > Save Config is refused alike";

  settings().PIDPiezoP = 4242;  // something new to save
  const config::ConfigImage changed = config::EncodeConfig(settings());
  if (then != Then::Kept) fs::remove_all(file);
  if (then == Then::Replaced) WriteFile(file, stored);
  const bool closed = form->close();
  EXPECT_EQ(closed, then != Then::Kept);
  if (closed) {
    EXPECT_EQ(boxes.seen().size(), 2u) << boxes.seen().back().text.toStdString();
    EXPECT_EQ(ReadFile(file), Bytes(changed.begin(), changed.end()));
  } else {
    ASSERT_EQ(boxes.seen().size(), 3u);
    EXPECT_EQ(boxes.seen().back().text.toStdString(), refusal);
    if (row == "no_read_permission" || row == "directory") {
      fs::permissions(file, fs::perms::owner_all);
      if (row == "no_read_permission") {
        EXPECT_EQ(ReadFile(file), stored);
      }
    }
    EXPECT_EQ(fs::symlink_status(file).type(), row == "fifo"               ? fs::file_type::fifo
                                               : row == "link_to_dev_zero" ? fs::file_type::symlink
                                               : row == "directory" ? fs::file_type::directory
                                                                    : fs::file_type::regular);
    form->SetTearingDown(true);
  }
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename(), "default.cfg") << "left behind";
  nobody.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadDefaultTest,
    ::testing::Values(
        UnreadCase{"no_read_permission", "no_read_permission", "Permission denied",
                   UnreadCase::Then::Kept},
        UnreadCase{"no_read_permission_removed", "no_read_permission", "Permission denied",
                   UnreadCase::Then::Removed},
        UnreadCase{"fifo", "fifo", "not a regular file", UnreadCase::Then::Kept},
        UnreadCase{"fifo_removed", "fifo", "not a regular file", UnreadCase::Then::Removed},
        UnreadCase{"link_to_dev_zero", "link_to_dev_zero", "not a regular file",
                   UnreadCase::Then::Kept},
        UnreadCase{"directory", "directory", "not a regular file", UnreadCase::Then::Kept},
        UnreadCase{"directory_removed", "directory", "not a regular file",
                   UnreadCase::Then::Removed},
        UnreadCase{"directory_replaced", "directory", "not a regular file",
                   UnreadCase::Then::Replaced}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An error shown while the loop runs does not stop the panel: the operator can go on
// editing, and the board still hears every commit.
TEST_F(LifecycleTest, AFailedCloseInTheLoopIsShownAndThePanelGoesOn) {
  StartShown();
  fs::remove_all(fs::path(sandbox.work().toStdString()));
  QTimer::singleShot(0, form.get(), [this] { form->close(); });
  QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_FALSE(FirstText(boxes).isEmpty());
  EXPECT_TRUE(form->isVisible());
  ForgetTraffic();
  ui().InputGainEdit->SetText("7");
  form->InputGainEditExit(form.get());
  EXPECT_EQ(settings().InputGain, 7);
  EXPECT_EQ(Traffic(), "W39=00 W40=07 " + Latch());
  fs::create_directories(fs::path(sandbox.work().toStdString()));
}

}  // namespace
}  // namespace tarnwick::testing
