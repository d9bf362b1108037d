#pragma once
// A framed group of radio buttons addressed by item index, -1 meaning none selected.
// OnClick runs when the operator's click (or arrow key) changes the selected item;
// SetItemIndex raises nothing. Usable as a promoted QGroupBox in Qt Designer: set the
// items property before itemIndex, and give it no child widgets there.
#include <QGroupBox>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

namespace tarnwick {

class RadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ Items WRITE SetItems)
  Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex)

 public:
  explicit RadioGroup(QWidget* parent = nullptr);

  QStringList Items() const { return items_; }
  // Replaces the buttons; the selected index stays if it still exists.
  void SetItems(const QStringList& items);
  int ItemIndex() const;
  void SetItemIndex(int index);  // out of range selects none
  QRadioButton* Button(int index) const;

  std::function<void()> OnClick;

 private:
  void buttonPressed();
  void buttonClicked();

  QStringList items_;
  QButtonGroup* group_;
  QVBoxLayout* layout_;
  int indexAtPress_ = -1;
};

}  // namespace tarnwick
