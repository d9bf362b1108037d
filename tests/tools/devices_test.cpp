// tarnwick-devices --test: each device is read as the DPComm window's Test reads it,
// and a failure prints its reason; --help lists the schemes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "dpc/peers.h"

namespace {

using tarnwick::testing::closedPort;

struct Result {
  int status = -1;
  QString out;
  QString err;
};

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QDir(root_.path()).mkpath("config/tarnwick"));
  }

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
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

 private:
  QTemporaryDir root_;
};

TEST_F(DevicesTest, TestReadsEachDeviceAndSaysWhyOneDidNotAnswer) {
  const QString refused = QString("127.0.0.1:%1").arg(closedPort());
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
  EXPECT_FALSE(run({}).out.contains("register 30")) << "without --test nothing is sent";
}

// The schemes an operator may write, each with its syntax and a uri to start from; a
// serial line that is not there is tested like any device and says so.
TEST_F(DevicesTest, HelpListsTheFourSchemesAndTestSaysWhyALineIsMissing) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line :
       {"\n  sim:[?key=value[&key=value...]]\n",
        "\n  tcp://HOST[:PORT][?base=ADDRESS&verify=all]\n",
        "\n  udp://HOST[:PORT][?base=ADDRESS&verify=all]\n",
        "\n  serial:/dev/PATH[?baud=115200&base=ADDRESS&verify=all]\n", "      e.g. uri=udp://",
        "      e.g. uri=serial:/dev/"}) {
    EXPECT_TRUE(help.out.contains(line)) << line << "\n" << help.out.toStdString();
  }
  writeTable("[Usb]\nuri=serial:/dev/no-such-tarnwick-line?baud=9600\n");
  const Result test = run({"--test"});
  EXPECT_EQ(test.status, 3);
  EXPECT_TRUE(test.out.contains("  Usb: cannot open: no such device: /dev/no-such-tarnwick-line\n"))
      << test.out.toStdString();
}

}  // namespace
