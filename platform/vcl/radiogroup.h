#pragma once
// A framed group of radio buttons addressed by item index, -1 meaning none selected.
// OnClick runs on the operator's click only; SetItemIndex raises nothing.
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

  QStringList Items() const;
  void SetItems(const QStringList& items);
  int ItemIndex() const;
  void SetItemIndex(int index);  // out of range selects none
  QRadioButton* Button(int index) const;

  std::function<void()> OnClick;

 private:
  QButtonGroup* group_;
  QVBoxLayout* layout_;
};

}  // namespace tarnwick
