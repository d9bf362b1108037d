#pragma once
// The window base: a QMainWindow that knows when its edits may raise their exit
// events, and owns the window's hint switch.
#include <QMainWindow>

namespace tarnwick {

class Form : public QMainWindow {
  Q_OBJECT

 public:
  explicit Form(QWidget* parent = nullptr);
  ~Form() override;

  // While tearing down, no edit of the window raises its exit event. The form sets it
  // itself once a close has been accepted, and when it is destroyed.
  void SetTearingDown(bool on) { tearingDown_ = on; }
  bool TearingDown() const { return tearingDown_; }

  // The hint switch: hints (tool tips) of every control show only while it is on,
  // each for the application's hint hide pause. A control without a hint of its own
  // shows its nearest parent's.
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool on);

 protected:
  bool event(QEvent* event) override;

 private:
  bool hintEvent(QWidget* watched, QEvent* event);

  class HintFilter;
  HintFilter* hintFilter_;
  bool tearingDown_ = false;
  bool showHint_ = false;
};

}  // namespace tarnwick
