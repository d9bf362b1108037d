/*
 * Looks up the user's manual on disk, shows it in a browser window, and turns a set of facts about
 * the running panel into the About text. ManualPath hands two directories to ManualCandidates and
 * lets FindManual choose; an empty path stands for "no manual" and reaches HelpWindow::open, which
 * then shows a sentence in its place. Both windows are built without content and filled by each
 * open or showFacts, so one object can be shown again with new content.
 */
#include "app/Help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/StartDirectory.h"

namespace tarnwick::app {

QStringList ManualCandidates(const QString& programDir, const QString& sourceDir) {
  // cleanPath works on the text alone: /usr/bin gives /usr/bin/../share/doc/tarnwick/README.md and
  // so /usr/share/doc/tarnwick/README.md.
  QStringList out{QDir::cleanPath(programDir + QStringLiteral("/../share/doc/tarnwick/README.md"))};
  // An empty sourceDir would otherwise yield /docs/manual.md at the root of the file system.
  if (!sourceDir.isEmpty()) out << QDir::cleanPath(sourceDir + QStringLiteral("/docs/manual.md"));
  return out;
}

QString FindManual(const QStringList& candidates) {
  for (const QString& c : candidates)
    if (QFileInfo(c).isFile()) return c;
  return {};
}

QString ManualPath() {
  // applicationDirPath needs the application object, so this is called only after that exists.
  return FindManual(ManualCandidates(QCoreApplication::applicationDirPath(),
                                     QStringLiteral(TARNWICK_SOURCE_DIR)));
}

QString AboutText(const AboutFacts& f) {
  // The underscore is needed because "or" is an operator word in C++.
  const auto or_ = [](const std::string& value, const char* none) {
    return value.empty() ? QString::fromUtf8(none) : displayText(value);
  };
  QStringList lines;
  // Each value enters through its own arg(), so a path that itself contains %1 is not expanded
  // again. The empty strings become blank lines in the join.
  lines << QStringLiteral("Tarnwick %1").arg(QString::fromStdString(f.version))
        << QStringLiteral("The front panel of an FPGA laser lock controller.") << QString()
        << QStringLiteral("Board: %1").arg(displayText(f.device))
        << QStringLiteral("uri: %1").arg(or_(f.uri, "(none)"))
        << QStringLiteral("Link: %1").arg(displayText(f.link)) << QString()
        << QStringLiteral("Started in: %1").arg(displayText(f.directory))
        << QStringLiteral("Settings: %1").arg(displayText(f.defaultConfig))
        << QStringLiteral("Boards: %1").arg(or_(f.devicesIni, "(no configuration directory)"))
        << QStringLiteral("Lock: %1").arg(or_(f.lock, "(none: running without the lock)"))
        << QStringLiteral("Control socket: %1").arg(or_(f.socket, "(none)"));
  return lines.join(QLatin1Char('\n'));
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), browser_(new QTextBrowser) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Tarnwick Help"));
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(720, 640);
}

void HelpWindow::open(const QString& path) {
  if (path.isEmpty()) {
    browser_->setPlainText(QStringLiteral(
        "The manual is not installed: it is /usr/share/doc/tarnwick/README.md in the package."));
  } else {
    // Pictures and the other pages are found beside the manual.
    browser_->setSearchPaths({QFileInfo(path).absolutePath()});
    browser_->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
  }
  // show() brings up a hidden window; raise and activate serve one that is already open behind
  // others.
  show();
  raise();
  activateWindow();
}

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Dialog), text_(new QLabel) {
  setObjectName(QStringLiteral("AboutWindow"));
  setWindowTitle(QStringLiteral("About Tarnwick"));
  text_->setObjectName(QStringLiteral("AboutText"));
  // Without this the label guesses the format, and a value that looks like markup would be
  // rendered instead of shown as it is.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName(QStringLiteral("AboutClose"));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(close, 0, Qt::AlignRight);
}

void AboutWindow::showFacts(const AboutFacts& facts) {
  text_->setText(AboutText(facts));
  adjustSize();
  QWidget::show();
  raise();
  activateWindow();
}

}  // namespace tarnwick::app
