#pragma once
// The window base: a QMainWindow that knows when its edits may raise their exit
// events, and owns the window's hint switch.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QTimer;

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

  // A note the tip of one control carries below its hint, taken when the tip shows. It
  // shows also while hints are off, then alone: it tells what the control's value does
  // now, which the hint switch is not meant to hide. The control's toolTip() stays its
  // hint.
  void SetHintNote(QWidget* control, std::function<QString()> note);

  // A second line of one control's hint (its unit and range), shown below the hint and
  // only while hints are on. The control's toolTip() stays its hint.
  void SetHintLine(QWidget* control, const QString& line);

  // A passive note beside a control for durationMs: a small label of the window's own
  // (object name "noteLabel"), which no focus change hides, as a tool tip would be. It
  // takes neither the focus nor a click; a new note replaces the one shown.
  static constexpr int kNoteDurationMs = 3000;
  void ShowNote(QWidget* beside, const QString& text, int durationMs = kNoteDurationMs);

 protected:
  bool event(QEvent* event) override;

 private:
  bool hintEvent(QWidget* watched, QEvent* event);
  QString hintNote(const QWidget* control) const;

  struct HintNote {
    QPointer<QWidget> control;
    std::function<QString()> note;
  };
  std::vector<HintNote> hintNotes_;
  struct HintLine {
    QPointer<QWidget> control;
    QString line;
  };
  std::vector<HintLine> hintLines_;
  QLabel* note_ = nullptr;
  QTimer* noteTimer_ = nullptr;

  class HintFilter;
  HintFilter* hintFilter_;
  bool tearingDown_ = false;
  bool showHint_ = false;
};

}  // namespace tarnwick
