#pragma once
// Edit > History...: every entry the panel knows, newest first, with its time, source,
// changes and whether it reached the board; "Go back to here" restores every setting
// to its value just after the chosen entry. Non-modal; a selection changes nothing.
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class TForm3;

namespace tarnwick::app {

class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryWindow(TForm3& form);

  // Lists the entries again: one was added, or the journal failed.
  void refresh();

  QTreeWidget* list() const { return list_; }
  QPushButton* goBackButton() const { return goBack_; }
  QLabel* problemLabel() const { return problem_; }

 private:
  void selectionChanged();
  void goBackClicked();
  // The shown entry the selected row stands for; -1 for none.
  long selectedIndex() const;

  TForm3& form_;
  QTreeWidget* list_ = nullptr;
  QPushButton* goBack_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace tarnwick::app
