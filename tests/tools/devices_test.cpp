// tarnwick-devices --test: each device is read as the DPComm window's Test reads it,
// and a failure prints its reason; --help lists the schemes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "dpc/peers.h"

namespace {

using tarnwick::testing::closedPort;

// Both streams are kept apart because the tests expect readings in out, even failed ones, and the
// complaint about an unknown device name in err.
struct Result {
  int status = -1;
  QString out;
  QString err;
};

// Each test gets its own temporary directory, which serves as the program's configuration home, so
// a device table on the machine running the tests is neither read nor changed.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // Opening a file for writing does not create its parent directories, so writeTable() depends
    // on this path being there.
    ASSERT_TRUE(QDir(root_.path()).mkpath("config/tarnwick"));
  }

  // Opening with WriteOnly truncates, so a second call replaces the table. A failed ASSERT here
  // returns from this helper only; the calling test goes on.
  void writeTable(const QByteArray& text) {
    QFile file(root_.filePath("config/tarnwick/devices.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
  }

  Result run(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root_.path());
    process.start(TARNWICK_DEVICES, args);
    // The wait must come before the exit code and output are read. EXPECT rather than ASSERT is
    // needed because the function returns a value; a timeout marks the test failed and still
    // yields a Result.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // tarnwick-board on a free port of loopback, with its arguments; 0 if it did not start.
  int startBoard(QProcess& board, const QStringList& args) {
    // The counter gives port-1, port-2 and so on, so a second board's poll cannot pick up the
    // first board's port.
    const QString portFile = root_.filePath(QString("port-%1").arg(++boards_));
    board.start(TARNWICK_BOARD, QStringList{"--port", "0", "--port-file", portFile} + args);
    // 1000 tries 10 ms apart give the board about ten seconds to write its port.
    for (int i = 0; i < 1000; ++i) {
      QFile file(portFile);
      if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readLine().trimmed();
        // The file can exist before its text does; an empty line means poll again, not failure.
        if (!text.isEmpty()) return text.toInt();
      }
      QThread::msleep(10);
    }
    return 0;
  }

 private:
  QTemporaryDir root_;
  int boards_ = 0;
};

TEST_F(DevicesTest, TestReadsEachDeviceAndSaysWhyOneDidNotAnswer) {
  const QString refused = QString("127.0.0.1:%1").arg(closedPort());
  // One table holds three outcomes: a reading, a refused connection and a fault requested by the
  // uri. 0x5A is 5 * 16 + 10, hence the 90 expected below.
  writeTable(QString("default=Good\n[Good]\nuri=sim:?reg30=0x5A\n[Gone]\nuri=tcp://%1\n"
                     "[Faulty]\nuri=sim:?fail=open\n")
                 .arg(refused)
                 .toUtf8());
  const Result all = run({"--test"});
  EXPECT_EQ(all.status, 3) << "a device did not answer";
  EXPECT_TRUE(all.out.contains("  Good: register 30 reads 0x5A (90)\n")) << all.out.toStdString();
  EXPECT_TRUE(all.out.contains("  Gone: cannot open: connection refused (" + refused + ")\n"))
      << all.out.toStdString();
  EXPECT_TRUE(all.out.contains("  Faulty: cannot open: a fault its uri asks for (fail=open)\n"))
      << all.out.toStdString();

  const Result one = run({"--test", "Good"});
  EXPECT_EQ(one.status, 0);
  EXPECT_FALSE(one.out.contains("Gone:")) << one.out.toStdString();

  const Result unknown = run({"--test", "Nobody"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.contains("no device \"Nobody\"")) << unknown.err.toStdString();
  // The table from above is still in place, so Good could have been read had the program tried.
  EXPECT_FALSE(run({}).out.contains("register 30")) << "without --test nothing is sent";
}

// The schemes an operator may write, each with its syntax and a uri to start from; a
// serial line that is not there is tested like any device and says so.
TEST_F(DevicesTest, HelpListsTheFourSchemesAndTestSaysWhyALineIsMissing) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // A newline at both ends pins a whole line of the help; the two "e.g." entries stop early and
  // match only the start of the example.
  for (const char* line :
       {"\n  sim:[?key=value[&key=value...]]\n",
        "\n  tcp://HOST[:PORT][?base=ADDRESS&verify=all]\n",
        "\n  udp://HOST[:PORT][?base=ADDRESS&verify=all]\n",
        "\n  serial:/dev/PATH[?baud=115200&base=ADDRESS&verify=all]\n", "      e.g. uri=udp://",
        "\nverify= in a tcp, udp or serial uri says what the panel's idle check compares:\n",
        "      e.g. uri=serial:/dev/"}) {
    EXPECT_TRUE(help.out.contains(line)) << line << "\n" << help.out.toStdString();
  }
  writeTable("[Usb]\nuri=serial:/dev/no-such-tarnwick-line?baud=9600\n");
  const Result test = run({"--test"});
  EXPECT_EQ(test.status, 3);
  EXPECT_TRUE(test.out.contains("  Usb: cannot open: no such device: /dev/no-such-tarnwick-line\n"))
      << test.out.toStdString();
}

// A verify=all device is also read back, registers 0 to 48 but 28; a board whose
// settings registers all read blank is said to be one; verify=switches reads only 30.
TEST_F(DevicesTest, TestReadsAVerifyAllDeviceBackAndSaysWhenItsSettingsDoNotReadBack) {
  QProcess data, blank;
  const int dataPort = startBoard(data, {"--reg", "3=0x21", "--reg", "30=0x04"});
  // Register 29 is not blank here, yet the board is expected to count as blank, so 29 must not be
  // taken as a settings register.
  const int blankPort = startBoard(blank, {"--reg", "29=0x45", "--reg", "30=0x04"});
  ASSERT_GT(dataPort, 0);
  ASSERT_GT(blankPort, 0);
  // Both %2 markers take blankPort, so Blank and Plain are the same board and differ only in
  // verify=.
  writeTable(QString("[Data]\nuri=tcp://127.0.0.1:%1?verify=all\n"
                     "[Blank]\nuri=tcp://127.0.0.1:%2?verify=all\n"
                     "[Plain]\nuri=tcp://127.0.0.1:%2\n")
                 .arg(dataPort)
                 .arg(blankPort)
                 .toUtf8());
  const Result test = run({"--test"});
  const std::string out = test.out.toStdString();
  EXPECT_EQ(test.status, 0) << out;
  // Both lines are in one search string, so they must be adjacent and in this order.
  EXPECT_NE(out.find("  Data: register 30 reads 0x04 (4)\n"
                     "  Data: registers 0 to 48 but 28 read back (verify=all)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Blank: register 30 reads 0x04 (4)\n"
                     "  Blank: this board's settings registers do not read back; only its "
                     "switches are compared\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Plain: register 30 reads 0x04 (4)\n"), std::string::npos) << out;
  EXPECT_EQ(test.out.count("Plain:"), 1) << "verify=switches reads only register 30";
  // Both boards are asked to stop before either is waited for; destroying a QProcess that is still
  // running would kill it.
  data.terminate();
  blank.terminate();
  data.waitForFinished();
  blank.waitForFinished();
}

}  // namespace
