// A bare Qt window of the panel's size: the floor the panel's start-up and memory are set
// against. It does nothing but show itself until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare"));
  window.resize(527, 361);
  window.show();
  return QApplication::exec();
}
