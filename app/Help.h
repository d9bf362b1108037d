#pragma once
// Help inside the panel: where its user's manual lies, the window that shows it, and
// the facts the About window gives. The texts are built without widgets.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

class QTextBrowser;
class QLabel;

namespace tarnwick::app {

// The places the manual is looked for, first found wins: beside an installed program
// (PREFIX/share/doc/tarnwick/README.md, for the program in PREFIX/bin), then the
// checkout the program was built from (docs/manual.md).
QStringList ManualCandidates(const QString& programDir, const QString& sourceDir);
// The first candidate that is a file; empty when none is.
QString FindManual(const QStringList& candidates);
// For this program.
QString ManualPath();

struct AboutFacts {
  std::string version;
  std::string device;
  std::string uri;
  std::string link;  // the indicator's words
  std::string directory;
  std::string defaultConfig;
  std::string devicesIni;  // empty: no configuration directory
  std::string lock;        // empty: running without the lock
  std::string socket;      // empty: no control socket
};
// Plain text, one fact a line.
QString AboutText(const AboutFacts& facts);

// The manual in a window of its own: Markdown with its pictures, links to the other
// pages followed inside, links off the machine opened outside.
class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // Shows the manual at path, or says it is missing.
  void open(const QString& path);
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

// "About Tarnwick": the facts as selectable text, and a Close button.
class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AboutWindow(QWidget* parent = nullptr);
  void showFacts(const AboutFacts& facts);
  QLabel* text() const { return text_; }

 private:
  QLabel* text_;
};

}  // namespace tarnwick::app
