// The Help menu: the manual by F1 and by clicks, in the panel's own window, made on
// first use; About with the facts a user asks for; the menus' mnemonics.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <string>

#include "app/Help.h"
#include "app/lock/PanelLock.h"
#include "app/version/Version.h"
#include "panel.h"
#include "platform/dpc/devicetable.h"
#include "window_support.h"

namespace tarnwick::testing {
namespace {

using app::HelpWindow;

class HelpTest : public PanelTest {
 protected:
  void StartShown() {
    Start();
    ShowActive();
    form->HelpOpener = [this](const QString& path) { opened << path; };
  }
  // A click on the menu's title in the bar, then on the item in the menu that opens.
  void ClickMenuItem(QAction* action) {
    QMenuBar* bar = form->menuBar();
    for (QAction* title : bar->actions()) {
      QMenu* menu = title->menu();
      if (!menu || !menu->actions().contains(action)) continue;
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
    FAIL() << "no menu holds " << action->text().toStdString();
  }
  QStringList opened;
};

const QString kCheckoutManual = QStringLiteral(TARNWICK_SOURCE_DIR "/docs/manual.md");

TEST_F(HelpTest, F1AndTheMenuItemOpenTheCheckoutsManual) {
  StartShown();
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(opened, QStringList{kCheckoutManual});
  ClickMenuItem(ui().TarnwickHelp1);
  EXPECT_EQ(opened, (QStringList{kCheckoutManual, kCheckoutManual}));
  EXPECT_EQ(form->HelpWindow1, nullptr) << "the opener given stands in for the window";
}

// Without a fake, the panel's own window: none before the first use, one after, and the
// same one again; it shows the manual rendered, not its Markdown source.
TEST_F(HelpTest, ThePanelsOwnHelpWindowIsMadeOnFirstUse) {
  StartShown();
  form->HelpOpener = nullptr;
  EXPECT_EQ(form->findChild<HelpWindow*>(), nullptr);
  QTest::keyClick(form.get(), Qt::Key_F1);
  HelpWindow* help = form->HelpWindow1;
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  EXPECT_EQ(help->windowTitle(), "Tarnwick Help");
  EXPECT_EQ(help->browser()->source(), QUrl::fromLocalFile(kCheckoutManual));
  const QString text = help->browser()->toPlainText();
  EXPECT_TRUE(text.startsWith("Tarnwick")) << text.left(80).toStdString();
  EXPECT_FALSE(text.contains("](")) << "links are rendered";
  help->close();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(form->findChildren<HelpWindow*>().size(), 1);
  EXPECT_TRUE(help->isVisible());
}

// Alt+H opens the Help menu, A its About item; the window names the version, the board
// with its uri and link, the directory and the panel's files.
TEST_F(HelpTest, AboutByItsMnemonicsShowsTheBoardTheDirectoryAndTheFiles) {
  StartShown();
  const std::string socket = sandbox.work().toStdString() + "/panel.sock";
  ASSERT_EQ(form->OpenControlSocket(socket), "");
  QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
  QMenu* help = ui().Help1;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  QTest::keyClick(help, Qt::Key_A);
  app::AboutWindow* about = form->AboutWindow1;
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  EXPECT_EQ(about->windowTitle(), "About Tarnwick");
  const QString text = about->text()->text();
  const std::string work = sandbox.work().toStdString();
  const std::string lock =
      form->StartDir.locked() ? lock::panelFiles(work).lock : "(none: running without the lock)";
  const QStringList lines = text.split('\n');
  EXPECT_EQ(lines.value(0).toStdString(), "Tarnwick " + std::string(kVersion));
  for (const std::string& want : std::initializer_list<std::string>{
           std::string("Board: Bench"), std::string("uri: sim:"), "Started in: " + work,
           "Settings: " + work + "/default.cfg", "Boards: " + dpc::tablePath(), "Lock: " + lock,
           "Control socket: " + socket})
    EXPECT_TRUE(lines.contains(QString::fromStdString(want))) << want << "\n" << text.toStdString();
  EXPECT_TRUE(text.contains("Link: Bench")) << text.toStdString();
  QTest::mouseClick(about->findChild<QPushButton*>("AboutClose"), Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());

  // By clicks, once the board has changed: the same window, with what holds now.
  sandbox.useSim("Other", "sim:");
  form->OpenDefaultDevice();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ClickMenuItem(ui().AboutTarnwick1);
  EXPECT_EQ(form->AboutWindow1, about);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  EXPECT_TRUE(about->text()->text().contains("\nBoard: Other\n"))
      << about->text()->text().toStdString();
}

// The window on a small manual of its own: pictures and pages beside it are found, and
// a page it links to opens as Markdown too.
TEST(HelpWindowTest, RendersMarkdownWithItsPicturesAndFollowsItsLinks) {
  QTemporaryDir dir;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  };
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir.filePath("pic.png")));
  write("manual.md", "# First start\n\n![The panel](pic.png)\n\nSee [devices](devices.md).\n");
  write("devices.md", "# Boards\n\n*one* per group\n");
  HelpWindow help;
  help.open(dir.filePath("manual.md"));
  QTextBrowser* b = help.browser();
  EXPECT_EQ(b->toPlainText().split('\n').value(0), "First start");
  const QVariant image = b->loadResource(QTextDocument::ImageResource, QUrl("pic.png"));
  EXPECT_FALSE(image.isNull()) << "the picture beside the manual is found";
  b->setSource(QUrl("devices.md"));
  EXPECT_EQ(b->toPlainText(), "Boards\none per group");

  HelpWindow missing;
  missing.open(QString());
  EXPECT_TRUE(missing.browser()->toPlainText().contains("/usr/share/doc/tarnwick/README.md"));
}

TEST(HelpWindowTest, AnInstalledManualComesBeforeTheCheckouts) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkpath("usr/bin"));
  ASSERT_TRUE(QDir(root.path()).mkpath("usr/share/doc/tarnwick"));
  ASSERT_TRUE(QDir(root.path()).mkpath("src/docs"));
  const QStringList candidates =
      app::ManualCandidates(root.filePath("usr/bin"), root.filePath("src"));
  EXPECT_EQ(candidates, (QStringList{root.filePath("usr/share/doc/tarnwick/README.md"),
                                     root.filePath("src/docs/manual.md")}));
  EXPECT_EQ(app::FindManual(candidates), "");
  QFile checkout(candidates[1]);
  ASSERT_TRUE(checkout.open(QIODevice::WriteOnly));
  EXPECT_EQ(app::FindManual(candidates), candidates[1]);
  QFile installed(candidates[0]);
  ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
  EXPECT_EQ(app::FindManual(candidates), candidates[0]);
}

}  // namespace
}  // namespace tarnwick::testing
