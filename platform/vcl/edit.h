#pragma once
// A single-line edit with the behaviour the panel's handlers are written against:
//  - OnExit runs whenever the keyboard focus moves from the edit to another control of
//    its Form, also when the program moves it; not when the window is deactivated, a
//    menu pops up, or the Form is closing or being destroyed.
//  - SelStart/SelLength survive the loss of focus (QLineEdit drops them on a click away).
//  - SetText with a different text leaves the caret at 0 and nothing selected; the same
//    text changes nothing.
//  - SelStart past the end means the end; SelLength is cut at the end.
//  - AutoSelect: gaining the focus other than by a mouse click selects the whole text.
//  - OnKeyDown gets a virtual-key code by reference; setting it to 0 consumes the key.
//    While it runs, KeyRepeating() says whether the press is the repeat of a held key.
//  - Return or Enter (also the keypad's) that OnKeyDown leaves commits what was typed:
//    OnExit runs once, the focus stays and the whole text is selected. Nothing runs
//    when nothing was typed since the last exit (Modified).
//  - Modified: the operator changed the text since it was last set by the program or
//    committed.
// Handlers run under RunGuarded: what they throw is shown, never passed into Qt.
#include <QLineEdit>
#include <QMetaObject>
#include <cstdint>
#include <functional>

namespace tarnwick {

// Virtual-key codes the handlers look at.
inline constexpr std::uint16_t kVkLeft = 37;
inline constexpr std::uint16_t kVkUp = 38;
inline constexpr std::uint16_t kVkRight = 39;
inline constexpr std::uint16_t kVkDown = 40;

// Maps a Qt key to a virtual-key code; 0 for keys without one.
std::uint16_t virtualKeyFor(int qtKey);

class Edit : public QLineEdit {
  Q_OBJECT

 public:
  explicit Edit(QWidget* parent = nullptr);
  ~Edit() override;

  QString Text() const { return text(); }
  // Also clears Modified, as any text the program sets.
  void SetText(const QString& text);

  bool Modified() const { return isModified(); }

  // Runs OnExit here and now, as leaving the edit would, for a commit the program
  // makes itself; what was typed counts as committed. Exceptions pass to the caller.
  void Commit();

  int SelStart() const;
  void SetSelStart(int start);
  int SelLength() const;
  void SetSelLength(int length);

  void SetAutoSelect(bool on) { autoSelect_ = on; }

  // Gives the keyboard focus to the edit; the previous control's exit runs before
  // this returns, also while the window is inactive or not yet shown. Does nothing
  // when the edit already is its window's focused control.
  void SetFocus();

  std::function<void()> OnExit;
  std::function<void(std::uint16_t& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
  bool KeyRepeating() const { return keyRepeating_; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Held: has the keyboard focus. Away: still its window's focused control, but the
  // window is inactive or a menu has the keyboard for now.
  enum class Focus { None, Held, Away };

  bool live() const;
  void keepSelection();
  void restoreSelection();
  void goAway();
  void leave();
  void commitOnEnter();
  void windowFocusMoved(QObject* now);
  void unwatchWindow();

  bool autoSelect_ = true;
  bool keyRepeating_ = false;
  Focus focus_ = Focus::None;
  int selStart_ = 0;  // kept while the edit has no focus
  int selLength_ = 0;
  QMetaObject::Connection windowWatch_;
};

}  // namespace tarnwick
