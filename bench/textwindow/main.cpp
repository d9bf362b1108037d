// A plain text window of the panel's size: a main window with the panel's three menus,
// one label and one edit, in the panel's fonts (11 px for the window, 16 px for a
// caption, Tahoma or else Nimbus Sans Narrow). Font matching, fontconfig, freetype and
// harfbuzz are costs of any window that draws text; this is the floor they set. It does
// nothing but show itself until it is ended.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace {

QFont PanelFont(int pixels) {
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Nimbus Sans Narrow")});
  f.setPixelSize(pixels);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Text"));
  window.setFont(PanelFont(11));
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("File"));
  file->addAction(QStringLiteral("Exit"), &window, &QWidget::close);
  window.menuBar()->addMenu(QStringLiteral("Edit"))->addAction(QStringLiteral("Select Device..."));
  window.menuBar()->addMenu(QStringLiteral("Help"))->addAction(QStringLiteral("Enable Hints"));
  auto* central = new QWidget(&window);
  auto* layout = new QVBoxLayout(central);
  auto* label = new QLabel(QStringLiteral("Piezo PID"), central);
  label->setFont(PanelFont(16));
  layout->addWidget(label);
  layout->addWidget(new QLineEdit(QStringLiteral("12345"), central));
  layout->addStretch();
  window.setCentralWidget(central);
  window.resize(527, 361);
  window.show();
  return QApplication::exec();
}
