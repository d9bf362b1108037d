#include "platform/vcl/radiogroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/vcl/application.h"

namespace tarnwick {

RadioGroup::RadioGroup(QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
  group_->setExclusive(true);
  // The items share the frame evenly, as small as the designed boxes are.
  layout_->setContentsMargins(6, 0, 6, 0);
  layout_->setSpacing(0);
  // Every button click emits pressed before the check changes, also click() from the
  // arrow keys, so comparing the two tells an operator's change from a repeat click.
  connect(group_, &QButtonGroup::idPressed, this, [this](int) { buttonPressed(); });
  connect(group_, &QButtonGroup::idClicked, this, [this](int) { buttonClicked(); });
}

void RadioGroup::SetItems(const QStringList& items) {
  const int index = ItemIndex();
  for (QAbstractButton* button : group_->buttons()) {
    group_->removeButton(button);
    delete button;
  }
  items_ = items;
  for (int i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    group_->addButton(button, i);
    layout_->addWidget(button);
  }
  SetItemIndex(index);
}

int RadioGroup::ItemIndex() const { return group_->checkedId(); }

void RadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* button = group_->button(index)) {
    button->setChecked(true);
    return;
  }
  // An exclusive group refuses to uncheck its checked button; let go for a moment.
  if (QAbstractButton* checked = group_->checkedButton()) {
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

QRadioButton* RadioGroup::Button(int index) const {
  return qobject_cast<QRadioButton*>(group_->button(index));
}

void RadioGroup::buttonPressed() { indexAtPress_ = ItemIndex(); }

void RadioGroup::buttonClicked() {
  if (ItemIndex() == indexAtPress_) return;
  indexAtPress_ = ItemIndex();
  if (OnClick) RunGuarded(OnClick);
}

}  // namespace tarnwick
