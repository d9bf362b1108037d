// The main window as the operator sees it: caption, size, tabs, every control's place,
// font, caption and hint, the tab order, the hint switch, and the File menu with its
// dialogs driven as an operator would.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/panel.h"
#include "app/window_support.h"
#include "platform/vcl/application.h"
#include "platform/vcl/edit.h"
#include "platform/vcl/radiogroup.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Checked first, so that the compiler sees the four bytes exist on every path it takes.
void PutInt32(Bytes& b, std::size_t offset, std::uint32_t v) {
  if (b.size() < offset + 4) throw std::out_of_range("PutInt32 past the end of the bytes");
  // Least significant byte first, the order of the settings file: 0x123456 is stored as 56 34 12
  // 00, and -32768, passed as FFFF8000, as 00 80 FF FF.
  for (std::size_t i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Controls are looked up by object name, so the tables below can name them as plain strings. Tests
// that need focus, laid-out geometry or visible dialogs begin with StartShown; those that just
// read properties can use Start.
class MainWindowTest : public PanelTest {
 protected:
  void StartShown(const std::string& uri = "sim:") {
    Start(uri);
    ShowActive();
  }
  QWidget* Control(const char* name) const {
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(name));
    // A missing name is recorded as a failure but does not end the test, because a fatal assertion
    // cannot be used in a function that returns a value. The caller gets null and has to check it
    // before use.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QWidget* Page(const char* name) const { return Control(name); }
  fs::path Work() const { return fs::path(sandbox.work().toStdString()); }
};

// --- The window --------------------------------------------------------------------

TEST_F(MainWindowTest, OpensAtTheTopLeftWithTheDesignedClientAreaAndNoStatusLine) {
  StartShown();
  EXPECT_EQ(form->windowTitle(), "Tarnwick");
  EXPECT_EQ(form->pos(), QPoint(0, 0));
  // The client area is measured on the central widget, since the form's own size also takes in the
  // menu bar.
  EXPECT_EQ(form->centralWidget()->size(), QSize(527, 343));
  EXPECT_EQ(ui().PageControl1->geometry(), QRect(0, 0, 527, 343)) << "the tab area fills it";
  EXPECT_EQ(form->findChild<QStatusBar*>(), nullptr);
  const QIcon icon = form->windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  EXPECT_TRUE(icon.pixmap(32, 32).hasAlphaChannel());
  // Built from compiled-in pixels: they are the installed 32 px icon's, pixel for pixel.
  const QImage installed(QStringLiteral(TARNWICK_SOURCE_DIR "/app/icons/tarnwick-32.png"));
  // An image that fails to load is null and has size 0 x 0, so this also stops the test when the
  // icon file cannot be read.
  ASSERT_EQ(installed.size(), QSize(32, 32));
  // Compared as the pixmap holds them, alpha multiplied in.
  EXPECT_TRUE(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
              installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST_F(MainWindowTest, ResizingMovesTheTabAreaButNotTheControls) {
  StartShown();
  const QRect edit = ui().PIDPiezoGEdit->geometry();
  form->resize(form->width() + 200, form->height() + 100);
  // The tab area follows the window when the layout runs, which may take some turns of the event
  // loop. The widths are 527 + 200 = 727 and the heights 343 + 100 = 443.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui().PageControl1->width() == 727; }));
  EXPECT_EQ(ui().PageControl1->size(), QSize(727, 443));
  EXPECT_EQ(ui().PIDPiezoGEdit->geometry(), edit);
}

TEST_F(MainWindowTest, TheFourTabsInOrderWithLockShownFirst) {
  StartShown();
  QTabWidget* pages = ui().PageControl1;
  const std::vector<std::pair<const char*, const char*>> expected = {{"LockTabSheet", "Lock"},
                                                                     {"ScanTabSheet", "Scan"},
                                                                     {"FiltersTabSheet", "Filters"},
                                                                     {"DebugTabSheet", "Debug"}};
  // Fatal, because the loop below dereferences the page at each of the four indices.
  ASSERT_EQ(pages->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), expected[std::size_t(i)].first);
    EXPECT_EQ(pages->tabText(i), expected[std::size_t(i)].second);
  }
  EXPECT_EQ(pages->currentIndex(), 0);
}

// --- Every control's place ---------------------------------------------------------

struct Place {
  // The object name of the tab page that must be the control's direct parent; left and top are
  // relative to that page.
  const char* page;
  const char* name;
  int left, top, width, height;  // -1: not fixed (a label sizes itself)
  // Null leaves the caption unchecked, as for the frames.
  const char* caption = nullptr;
};

// Numeric parameters: edit at (left, top, width) 21 high; "+" at (buttons, plus) and
// "-" at (buttons, minus), 15 x 15; the caption label at its left and top.
struct NumericPlace {
  const char* page;
  // The stem of the control names: PIDPiezoG gives PIDPiezoGEdit, PIDPiezoGIncreaseButton and
  // PIDPiezoGDecreaseButton. The label's name does not follow the stem (PIDPiezoGainLabel), so it
  // has a field of its own.
  const char* setting;
  int editLeft, editTop, editWidth, buttons, plus, minus;
  const char* label;
  const char* caption;
  int labelLeft, labelTop;
  // Null means that the name follows the pattern. A button whose object name is spelt differently
  // has to be given here in full, exactly as the form spells it.
  const char* increase = nullptr;  // the three names outside the pattern
  const char* decrease = nullptr;
};

// Each of the 17 rows stands for four controls. The first gives an edit at 65,51 of 89 x 21, "+"
// at 46,47, "-" at 46,61 and a label at 12,54. The two buttons are 14 apart but 15 high, so they
// share one row of pixels.
const NumericPlace kNumeric[] = {
    {"LockTabSheet", "PIDPiezoG", 65, 51, 89, 46, 47, 61, "PIDPiezoGainLabel", "Gain", 12, 54},
    {"LockTabSheet", "PIDPiezoP", 65, 87, 89, 46, 83, 97, "PIDPiezoPLabel", "P", 27, 90},
    {"LockTabSheet", "PIDPiezoI", 65, 122, 89, 46, 119, 133, "PIDPiezoILabel", "I", 28, 125},
    {"LockTabSheet", "PIDPiezoD", 65, 157, 89, 46, 154, 168, "PIDPiezoDLabel", "D", 26, 160},
    {"LockTabSheet", "PIDCurrentG", 322, 51, 89, 303, 47, 61, "PIDCurrentGainLabel", "Gain", 270,
     54},
    {"LockTabSheet", "PIDCurrentP", 322, 87, 89, 303, 83, 97, "PIDCurrentPLabel", "P", 285, 90},
    {"LockTabSheet", "PIDCurrentI", 322, 122, 89, 303, 119, 133, "PIDCurrentILabel", "I", 286, 125},
    {"LockTabSheet", "PIDCurrentD", 322, 157, 89, 303, 154, 168, "PIDCurrentDLabel", "D", 284, 160},
    {"LockTabSheet", "PIDCurrentICutOffFrequency", 408, 199, 42, 388, 196, 210,
     "PIDCurrentICutOffFreqLabel", "I Cutoff Frq.", 322, 202},
    {"LockTabSheet", "PIDPiezoSetPoint", 218, 262, 64, 199, 258, 272, "SetPointLabel", "Setpoint",
     149, 265},
    {"ScanTabSheet", "ScanAmplitude", 88, 51, 121, 69, 47, 61, "ScanAmplitudeLabel", "Amplitude",
     12, 54},
    {"ScanTabSheet", "ScanFrequency", 88, 87, 121, 69, 83, 97, "ScanFrequencyLabel", "Freq. (mHz)",
     12, 90},
    {"ScanTabSheet", "ScanOffset", 88, 122, 121, 69, 119, 133, "ScanOffsetLabel", "Offset", 12,
     125},
    {"FiltersTabSheet", "InputOffset", 65, 42, 98, 46, 39, 53, "InputOffsetLabel", "Offset", 12, 45,
     "InputOffsetIncreaseButtton", "InputOffsetDecreaseButtton"},
    {"FiltersTabSheet", "InputGain", 65, 78, 98, 46, 75, 89, "InputGainLabel", "Gain", 12, 81},
    {"FiltersTabSheet", "InputLowPassCutOffFreq", 347, 45, 98, 328, 42, 56,
     "InputLowPassCutOffFreqLabel", "Cutoff Frq.", 270, 51},
    {"FiltersTabSheet", "InputHighPassCutOffFreq", 347, 125, 98, 328, 122, 136,
     "InputHighPassCutOffFreqLabel", "Cutoff Frq.", 270, 131,
     "InputHighPassCutOffFreqIncreaseButtonn"},
};

std::vector<Place> AllPlaces() {
  static std::vector<std::string> names;  // the places point into it
  std::vector<Place> out = {
      // Frames and headings.
      {"LockTabSheet", "PiezoPIDBevel", 3, 32, 254, 219},
      {"LockTabSheet", "PIDCurrentBevel", 261, 32, 254, 219},
      {"LockTabSheet", "PIDPiezoLabel", 97, 6, -1, -1, "Piezo PID"},
      {"LockTabSheet", "PIDCurrentLabel", 339, 6, -1, -1, "Current PID"},
      {"ScanTabSheet", "Bevel1", 3, 32, 278, 129},
      {"ScanTabSheet", "Label1", 81, 6, -1, -1, "Scan Parameters"},
      {"FiltersTabSheet", "InputOffsetAndGainBevel", 3, 32, 254, 81},
      {"FiltersTabSheet", "LowPass1Bevel", 261, 33, 254, 46},
      {"FiltersTabSheet", "InputHighPassBevel", 261, 113, 254, 46},
      {"FiltersTabSheet", "InputOffsetAndGainLabel", 57, 6, -1, -1, "Input Offset and Gain"},
      {"FiltersTabSheet", "InputLowPassLabel", 317, 6, -1, -1, "Input Low Pass Filter"},
      {"FiltersTabSheet", "InputHighPassLabel", 315, 87, -1, -1, "Input High Pass Filter"},
      // Switches and buttons.
      {"LockTabSheet", "PIDPiezoEnableCheckBox", 199, 37, 50, 17, "Enable"},
      {"LockTabSheet", "PIDCurrentICutOffEnableCheckBox", 456, 200, 50, 17, "Enable"},
      {"LockTabSheet", "PIDCurrentPolarityCheckBox", 409, 226, 89, 17, "Invert Polarity"},
      {"LockTabSheet", "PIDCurrentEnableCheckBox", 456, 37, 50, 17, "Enable"},
      {"LockTabSheet", "LockCheckBox", 296, 262, 74, 21, "Lock"},
      {"LockTabSheet", "ScanSetPointCheckBox", 199, 293, 85, 17, "Scan Setpoint"},
      {"ScanTabSheet", "ScanEnableCheckBox", 222, 37, 50, 17, "Enable"},
      {"ScanTabSheet", "ScanRestartButton", 98, 167, 75, 25, "Restart Scan"},
      {"FiltersTabSheet", "InputLowPassEnableCheckBox", 453, 47, 54, 17, "Enable"},
      {"FiltersTabSheet", "InputHighPassEnableCheckBox", 453, 127, 54, 17, "Enable"},
      {"DebugTabSheet", "TestWaveformEnableCheckBox", 3, 16, 174, 17,
       "Enable Scan as Test Waveform"},
      {"DebugTabSheet", "TestWaveformRadioGroup", 3, 39, 94, 57, "Test Waveform"},
      {"DebugTabSheet", "BypassAllCheckBox", 3, 102, 174, 17, "Bypass all (input = output)"},
      {"DebugTabSheet", "ResetButton", 3, 125, 75, 25, "Reset"},
  };
  // The names are built anew on each call, so a list returned earlier must not be used after
  // another call: its pointers go into the strings cleared here.
  names.clear();
  names.reserve(std::size(kNumeric) * 3);
  // The names are completed in this first loop, and pointers to them are taken in the second.
  // Taking them while the vector still grew would risk a reallocation moving the strings away from
  // under the pointers.
  for (const NumericPlace& n : kNumeric) {
    names.push_back(std::string(n.setting) + "Edit");
    names.push_back(n.increase ? n.increase : std::string(n.setting) + "IncreaseButton");
    names.push_back(n.decrease ? n.decrease : std::string(n.setting) + "DecreaseButton");
  }
  for (std::size_t i = 0; i < std::size(kNumeric); ++i) {
    // Row i owns three names in the order they were pushed: edit, "+", "-". For i = 1 they are
    // names[3] to names[5], which are PIDPiezoPEdit and its two buttons.
    const NumericPlace& n = kNumeric[i];
    out.push_back({n.page, names[3 * i].c_str(), n.editLeft, n.editTop, n.editWidth, 21});
    out.push_back({n.page, names[3 * i + 1].c_str(), n.buttons, n.plus, 15, 15, "+"});
    out.push_back({n.page, names[3 * i + 2].c_str(), n.buttons, n.minus, 15, 15, "-"});
    out.push_back({n.page, n.label, n.labelLeft, n.labelTop, -1, -1, n.caption});
  }
  return out;
}

QString CaptionOf(QWidget* w) {
  // Check boxes and push buttons share QAbstractButton; the radio group keeps its caption as a
  // group box title. Any other widget yields an empty string, so a caption expected on it fails
  // the comparison.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

TEST_F(MainWindowTest, EveryControlSitsAtItsDesignedPlaceWithItsCaption) {
  StartShown();
  const std::vector<Place> places = AllPlaces();
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    QWidget* w = Control(p.name);
    // Control has already recorded the failure; going on reports the remaining places in the same
    // run.
    if (!w) continue;
    EXPECT_EQ(w->parentWidget(), Page(p.page));
    EXPECT_EQ(w->pos(), QPoint(p.left, p.top));
    // A label sizes itself to its text, so its place is checked here and its width in the caption
    // test.
    if (p.width >= 0) {
      EXPECT_EQ(w->size(), QSize(p.width, p.height));
    }
    if (p.caption) {
      EXPECT_EQ(CaptionOf(w), QString::fromUtf8(p.caption));
    }
  }
  // Frames are raised panels; the disabled group keeps its two items.
  for (const char* bevel : {"PiezoPIDBevel", "PIDCurrentBevel", "Bevel1", "InputOffsetAndGainBevel",
                            "LowPass1Bevel", "InputHighPassBevel"}) {
    auto* frame = qobject_cast<QFrame*>(Control(bevel));
    // Fatal, because the next line dereferences the pointer: a control that is missing or is no
    // QFrame ends the test here.
    ASSERT_NE(frame, nullptr) << bevel;
    EXPECT_EQ(frame->frameShadow(), QFrame::Raised) << bevel;
  }
  EXPECT_FALSE(ui().TestWaveformRadioGroup->isEnabled());
  EXPECT_EQ(ui().TestWaveformRadioGroup->Items(), (QStringList{"Square", "Triangle"}));
}

// --- Fonts and captions ------------------------------------------------------------

struct FontCase {
  const char* name;
  // The size in pixels, not points, so that captions keep fitting the fixed pixel widths whatever
  // the screen's resolution is.
  int pixels;
  bool bold;
};

TEST_F(MainWindowTest, FontsHaveTheirDesignedPixelSizesInAFittingFamily) {
  StartShown();
  const FontCase cases[] = {
      {"PIDPiezoGEdit", 11, false},
      {"ScanEnableCheckBox", 11, false},
      {"PIDPiezoGainLabel", 11, false},
      {"ResetButton", 11, false},
      {"PIDPiezoLabel", 16, false},
      {"PIDCurrentLabel", 16, false},
      {"Label1", 16, false},
      {"InputOffsetAndGainLabel", 15, false},
      {"InputLowPassLabel", 15, false},
      {"InputHighPassLabel", 15, false},
      {"LockCheckBox", 19, true},
      {"TestWaveformRadioGroup", 11, false},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = Control(c.name);
    if (!w) continue;
    // QFontInfo reports the font that was really matched, whereas QFont would just repeat what was
    // asked for. A missing family replaced by a wider one is noticed this way.
    const QFontInfo info(w->font());
    EXPECT_EQ(info.pixelSize(), c.pixels);
    EXPECT_EQ(info.bold(), c.bold);
    // Tahoma where it is installed, else the narrow face that holds every caption.
    EXPECT_TRUE(info.family() == "Tahoma" || info.family().startsWith("Nimbus Sans Narrow"))
        << info.family().toStdString();
  }
}

// The caption and the style's indicator and spacing, against the designed width.
TEST_F(MainWindowTest, NoCaptionIsCutInTheFontInUse) {
  StartShown();
  // Counts the boxes measured, so that a search which found none, or missed a page, cannot pass
  // unnoticed.
  int checked = 0;
  for (QCheckBox* box : ui().PageControl1->findChildren<QCheckBox*>()) {
    const QStyle* style = box->style();
    // The width a box needs is its text plus the indicator plus the gap between them. The style is
    // asked with the box itself, since its metrics may depend on the widget.
    const int needed = QFontMetrics(box->font()).horizontalAdvance(box->text()) +
                       style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    EXPECT_LE(needed, box->width()) << box->objectName().toStdString();
    ++checked;
  }
  EXPECT_EQ(checked, 11);
  // The group lays its items out once it shows.
  ui().PageControl1->setCurrentWidget(ui().DebugTabSheet);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Lets pending layout events run, so that the items have their final geometry before they are
  // measured.
  QCoreApplication::processEvents();
  for (int i = 0; i < 2; ++i) {
    QRadioButton* item = ui().TestWaveformRadioGroup->Button(i);
    const QStyle* style = item->style();
    const int needed = QFontMetrics(item->font()).horizontalAdvance(item->text()) +
                       style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, item) +
                       style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, item);
    EXPECT_LE(needed, item->width()) << item->text().toStdString();
    // geometry() is in the parent's coordinates and the group's rect() starts at 0,0, so with the
    // group as the item's parent the two compare directly.
    const QRect inside = item->geometry();
    EXPECT_TRUE(ui().TestWaveformRadioGroup->rect().contains(inside))
        << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
  }
  for (QLabel* label : ui().PageControl1->findChildren<QLabel*>()) {
    // A label without text has no caption that could be cut.
    if (label->text().isEmpty()) continue;
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
  }
  for (QPushButton* button : {ui().ScanRestartButton, ui().ResetButton}) {
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    // The frame takes its width on the left and on the right, hence twice. The one-character "+"
    // and "-" buttons are not measured here.
    EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 2 * frame,
              button->width())
        << button->objectName().toStdString();
  }
}

// --- Tab order -----------------------------------------------------------------------

struct TabOrder {
  const char* page;
  std::vector<const char*> names;  // by tab order, from 0
};

void PrintTo(const TabOrder& t, std::ostream* os) { *os << t.page; }

// The order is not the order on the screen. On the Lock page the step buttons come after the edits
// and boxes, except for the two of the current PID's cutoff frequency, which follow their edit
// directly. TestWaveformRadioGroup is listed although it is disabled.
const TabOrder kTabOrders[] = {
    {"LockTabSheet",
     {"PIDPiezoGEdit",
      "PIDPiezoPEdit",
      "PIDPiezoIEdit",
      "PIDPiezoDEdit",
      "PIDPiezoEnableCheckBox",
      "PIDCurrentGEdit",
      "PIDCurrentPEdit",
      "PIDCurrentIEdit",
      "PIDCurrentDEdit",
      "PIDCurrentICutOffFrequencyEdit",
      "PIDCurrentICutOffFrequencyIncreaseButton",
      "PIDCurrentICutOffFrequencyDecreaseButton",
      "PIDCurrentICutOffEnableCheckBox",
      "PIDCurrentPolarityCheckBox",
      "PIDCurrentEnableCheckBox",
      "PIDPiezoSetPointEdit",
      "LockCheckBox",
      "ScanSetPointCheckBox",
      "PIDPiezoGIncreaseButton",
      "PIDPiezoGDecreaseButton",
      "PIDPiezoPIncreaseButton",
      "PIDPiezoPDecreaseButton",
      "PIDPiezoIIncreaseButton",
      "PIDPiezoIDecreaseButton",
      "PIDPiezoDIncreaseButton",
      "PIDPiezoDDecreaseButton",
      "PIDCurrentGIncreaseButton",
      "PIDCurrentGDecreaseButton",
      "PIDCurrentPIncreaseButton",
      "PIDCurrentPDecreaseButton",
      "PIDCurrentIIncreaseButton",
      "PIDCurrentIDecreaseButton",
      "PIDCurrentDIncreaseButton",
      "PIDCurrentDDecreaseButton",
      "PIDPiezoSetPointIncreaseButton",
      "PIDPiezoSetPointDecreaseButton"}},
    {"ScanTabSheet",
     {"ScanAmplitudeEdit", "ScanFrequencyEdit", "ScanOffsetEdit", "ScanEnableCheckBox",
      "ScanRestartButton", "ScanAmplitudeIncreaseButton", "ScanAmplitudeDecreaseButton",
      "ScanFrequencyIncreaseButton", "ScanFrequencyDecreaseButton", "ScanOffsetIncreaseButton",
      "ScanOffsetDecreaseButton"}},
    {"FiltersTabSheet",
     {"InputOffsetEdit", "InputGainEdit", "InputLowPassCutOffFreqEdit",
      "InputLowPassEnableCheckBox", "InputHighPassCutOffFreqEdit", "InputHighPassEnableCheckBox",
      "InputOffsetIncreaseButtton", "InputOffsetDecreaseButtton", "InputGainIncreaseButton",
      "InputGainDecreaseButton", "InputLowPassCutOffFreqIncreaseButton",
      "InputLowPassCutOffFreqDecreaseButton", "InputHighPassCutOffFreqIncreaseButtonn",
      "InputHighPassCutOffFreqDecreaseButton"}},
    {"DebugTabSheet",
     {"TestWaveformEnableCheckBox", "TestWaveformRadioGroup", "BypassAllCheckBox", "ResetButton"}},
};

class TabOrderTest : public MainWindowTest, public ::testing::WithParamInterface<TabOrder> {};

// The Tab key, pressed from the first control, visits the tab's controls in their order;
// the disabled radio group keeps its place in the chain and is passed over.
TEST_P(TabOrderTest, TheTabKeyFollowsTheDesignedOrder) {
  StartShown();
  QWidget* page = Page(GetParam().page);
  // Widgets on a hidden page cannot take the focus, so the page has to be in front before the
  // first control is given it.
  ui().PageControl1->setCurrentWidget(page);
  std::vector<std::string> expected, reached;
  for (const char* name : GetParam().names) {
    QWidget* w = Control(name);
    // Disabled controls are left out here but stay in the list that the focus chain is compared
    // with. On the Debug page the key therefore reaches three controls while the chain names four.
    if (w && w->isEnabled()) expected.emplace_back(name);
  }
  Control(expected.front().c_str())->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // The focus is noted before Tab is pressed, so the last press, which leaves the listed
    // controls, is not recorded.
    reached.push_back(focus->objectName().toStdString());
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  EXPECT_EQ(reached, expected);

  // The focus chain, each widget counted as the named control that holds it.
  std::vector<std::string> chain;
  // The chain is a ring through the whole window. Starting from the page and stopping when the
  // page comes round again visits each widget once.
  QWidget* w = page;
  do {
    w = w->nextInFocusChain();
    // Climbs to the page's direct child that holds the widget. A widget outside the page, and the
    // page itself, climbs past the top to null and is skipped.
    QWidget* holder = w;
    while (holder && holder->parentWidget() != page) holder = holder->parentWidget();
    // Widgets that Tab cannot reach, such as labels, do not count. Neighbours with the same holder
    // are merged into one entry, so inner widgets of the radio group do not repeat its name.
    if (holder && (w->focusPolicy() & Qt::TabFocus) &&
        (chain.empty() || chain.back() != holder->objectName().toStdString()))
      chain.push_back(holder->objectName().toStdString());
  } while (w != page);
  std::vector<std::string> all(GetParam().names.begin(), GetParam().names.end());
  EXPECT_EQ(chain, all);
}

INSTANTIATE_TEST_SUITE_P(Pages, TabOrderTest, ::testing::ValuesIn(kTabOrders),
                         [](const auto& param_info) { return std::string(param_info.param.page); });

// --- Hints ---------------------------------------------------------------------------

struct HintCase {
  const char* name;
  const char* hint;
};

// Adjacent string literals are joined by the compiler, so a table entry is its opening words
// followed by this common ending. A change here changes the hint expected of each edit that uses
// it.
#define EDIT_END                                                                                \
  ". Cursor up/down to increment/decrement digit, cursor left/right to select digit, or enter " \
  "number manually."
#define BUTTON_END ". Amount depends on cursor position."

// Hints are compared character for character, so irregular wording counts too, down to the blank
// that follows the ending for PIDPiezoSetPointEdit. A hint changed on the form needs the same
// change here.
const HintCase kHints[] = {
    {"PIDPiezoGEdit", "Overall piezo PID gain" EDIT_END},
    {"PIDPiezoGIncreaseButton", "(cursor up) Increase overall piezo PID gain" BUTTON_END},
    {"PIDPiezoGDecreaseButton", "(cursor down) Decrease overall piezo gain" BUTTON_END},
    {"PIDPiezoPEdit", "Proportional piezo gain" EDIT_END},
    {"PIDPiezoPIncreaseButton", "(cursor up) Increase proportional piezo gain" BUTTON_END},
    {"PIDPiezoPDecreaseButton", "(cursor down) Decrease proportional piezo gain" BUTTON_END},
    {"PIDPiezoIEdit", "Integral piezo gain" EDIT_END},
    {"PIDPiezoIIncreaseButton", "(cursor up) Increase integral piezo gain" BUTTON_END},
    {"PIDPiezoIDecreaseButton", "(cursor down) Decrease integral piezo gain" BUTTON_END},
    {"PIDPiezoDEdit", "Differential piezo gain" EDIT_END},
    {"PIDPiezoDIncreaseButton", "(cursor up) Increase differential piezo gain" BUTTON_END},
    {"PIDPiezoDDecreaseButton", "(cursor down) Decrease differential piezo gain" BUTTON_END},
    {"PIDPiezoSetPointEdit", "Setpoint for PID loops" EDIT_END " "},
    {"PIDPiezoSetPointIncreaseButton", "(cursor up) Increase PID setpoint" BUTTON_END},
    {"PIDPiezoSetPointDecreaseButton", "(cursor down) Decrease PID setpoint" BUTTON_END},
    {"PIDCurrentGEdit", "Overall current PID gain" EDIT_END},
    {"PIDCurrentGIncreaseButton", "(cursor up) Increase overall current PID gain" BUTTON_END},
    {"PIDCurrentGDecreaseButton", "(cursor down) Decrease overall current PID gain" BUTTON_END},
    {"PIDCurrentPEdit", "Proportional current gain" EDIT_END},
    {"PIDCurrentPIncreaseButton", "(cursor up) Increase proportional current gain" BUTTON_END},
    {"PIDCurrentPDecreaseButton", "(cursor down) Decrease proportional current gain" BUTTON_END},
    {"PIDCurrentIEdit", "Integral current gain" EDIT_END},
    {"PIDCurrentIIncreaseButton", "(cursor up) Increase integral current gain" BUTTON_END},
    {"PIDCurrentIDecreaseButton", "(cursor down) Decrease integral current gain" BUTTON_END},
    {"PIDCurrentDEdit", "Differential current gain" EDIT_END},
    {"PIDCurrentDIncreaseButton", "(cursor up) Increase differential current gain" BUTTON_END},
    {"PIDCurrentDDecreaseButton", "(cursor down) Decrease differential current gain" BUTTON_END},
    {"PIDCurrentICutOffFrequencyEdit",
     "Current PID high-pass cutoff frequency in Hz. Used to prevent current and piezo PID from "
     "working against each other" EDIT_END},
    {"PIDCurrentICutOffFrequencyIncreaseButton",
     "(cursor up) Increase current PID high-pass cutoff frequency. Amount depends on cursor "
     "position. Used to prevent current and piezo PID from working against each other."},
    {"PIDCurrentICutOffFrequencyDecreaseButton",
     "(cursor up) Decrease current PID high-pass cutoff frequency. Amount depends on cursor "
     "position. Used to prevent current and piezo PID from working against each other."},
    {"ScanAmplitudeEdit", "Scan amplitude" EDIT_END},
    {"ScanAmplitudeIncreaseButton", "(cursor up) Increase scan amplitude" BUTTON_END},
    {"ScanAmplitudeDecreaseButton", "(cursor down) Decrease scan amplitude" BUTTON_END},
    {"ScanFrequencyEdit", "Scan frequency in mHz" EDIT_END},
    {"ScanFrequencyIncreaseButton", "(cursor up) Increase scan frequency" BUTTON_END},
    {"ScanFrequencyDecreaseButton", "(cursor down) Decrease scan frequency" BUTTON_END},
    {"ScanOffsetEdit", "Scan Offset" EDIT_END},
    {"ScanOffsetIncreaseButton", "(cursor up) Increase scan offset" BUTTON_END},
    {"ScanOffsetDecreaseButton", "(cursor down) Decrease scan offset" BUTTON_END},
    {"InputOffsetEdit", "Input Offset" EDIT_END},
    {"InputOffsetIncreaseButtton", "(cursor up) Increase input offset" BUTTON_END},
    {"InputOffsetDecreaseButtton", "(cursor down) Decrease input offset" BUTTON_END},
    {"InputGainEdit", "(Not Implemented on FPGA) Overall input gain" EDIT_END},
    {"InputGainIncreaseButton",
     "(Not implemented on FPGA) (cursor up) Increase overall input gain. Amount depends on cursor "
     "position."},
    {"InputGainDecreaseButton",
     "(Not implemented on FPGA) (cursor down) Decrease overall input gain. Amount depends on "
     "cursor position."},
    {"InputLowPassCutOffFreqEdit", "Input low-pass cutoff frequency in Hz" EDIT_END},
    {"InputLowPassCutOffFreqIncreaseButton",
     "(cursor up) Increase input low-pass filter frequency in Hz" BUTTON_END},
    {"InputLowPassCutOffFreqDecreaseButton",
     "(cursor down) Decrease input low-pass filter frequency in Hz" BUTTON_END},
    {"InputHighPassCutOffFreqEdit", "Input high-pass cutoff frequency in Hz" EDIT_END},
    {"InputHighPassCutOffFreqIncreaseButtonn",
     "(cursor up) Increase input high-pass filter frequency in Hz" BUTTON_END},
    {"InputHighPassCutOffFreqDecreaseButton",
     "(cursor down) Decrease input high-pass filter frequency in Hz" BUTTON_END},
    {"PageControl1",
     "Choose PID gain controls, piezo/setpoint scanning controls, input filter controls, or debug "
     "controls"},
    {"LockCheckBox",
     "Engage PID locking circuits? If disabled, the piezo voltage is controlled by scan panel "
     "options (see scan panel), and current output is 1.75 V."},
    {"PIDPiezoEnableCheckBox", "Enable piezo PID? If disabled, piezo output=0."},
    {"PIDCurrentEnableCheckBox", "Enable current PID? If disabled, current output=0."},
    {"PIDCurrentICutOffEnableCheckBox",
     "Enable current PID high-pass filter? Necessary to keep current and piezo PID from working "
     "against each other."},
    {"PIDCurrentPolarityCheckBox", "Invert current PID polarity?"},
    {"ScanSetPointCheckBox",
     "Scan setpoint using scan waveform parameters? To set scan parameters, use scan panel."},
    {"ScanEnableCheckBox",
     "Enable scan? Used for piezo or setpoint scanning. If disabled and laser not locked, piezo "
     "output=0"},
    {"ScanRestartButton", "Restart a scan from zero. Useful for very slow scans."},
    {"InputLowPassEnableCheckBox", "Enable input low-pass filter?"},
    {"InputHighPassEnableCheckBox", "Enable input high-pass filter?"},
    {"TestWaveformRadioGroup", "Square waveform not implemented."},
    {"TestWaveformEnableCheckBox",
     "If enabled, the internally generated scan waveform is used as input signal, instead of the "
     "signal on analog input 1. For debugging purposes only."},
    {"BypassAllCheckBox",
     "If enabled, the input on analog input 1 is passed through to analog output 1. For "
     "debugging purposes only."},
    {"ResetButton",
     "Reset FPGA and reload all parameters onto FPGA. Useful after FPGA bitfile update, or FPGA "
     "board power cycle."},
};

TEST_F(MainWindowTest, EveryControlCarriesItsHintAndLabelsAndFramesNone) {
  // The window need not be shown, as tool tips are plain properties of the widgets.
  Start();
  for (const HintCase& c : kHints) {
    QWidget* w = Control(c.name);
    if (w) {
      EXPECT_EQ(w->toolTip().toStdString(), c.hint) << c.name;
    }
  }
  int quiet = 0;
  // QLabel derives from QFrame, so this one search finds both the labels and the bevels.
  for (QFrame* f : ui().PageControl1->findChildren<QFrame*>()) {
    // The exact class is compared because other QFrame subclasses turn up as well, such as the
    // page stack inside the tab widget; a qobject_cast would let them through.
    const bool labelOrBevel =
        qobject_cast<QLabel*>(f) || f->metaObject() == &QFrame::staticMetaObject;
    // Unnamed frames are no part of the designed form and are not counted.
    if (!labelOrBevel || f->objectName().isEmpty()) continue;
    EXPECT_TRUE(f->toolTip().isEmpty()) << f->objectName().toStdString();
    ++quiet;
  }
  // The 23 labels are the 17 of the numeric parameters and the six headings.
  EXPECT_EQ(quiet, 6 + 23) << "six frames and 23 labels";
}

// Each caption as designed, with its mnemonic ('&' before one letter) unique in its menu.
TEST_F(MainWindowTest, MenuItemsCarryTheirCaptionsMnemonicsAndDescriptions) {
  Start();
  // The description is compared with the action's status tip, and the menu is found by its own
  // caption, mnemonic included.
  struct Item {
    QAction* action;
    const char* menu;
    const char* caption;
    const char* description;
  };
  const Item items[] = {
      {ui().LoadSettings1, "&File", "&Load Config...", "Load a configuration file..."},
      {ui().SaveConfig1, "&File", "&Save Config",
       "Save current configuration under \"default.cfg\""},
      {ui().SaveConfigas1, "&File", "Save Config &as...", "Save current configuration as..."},
      {ui().Exit1, "&File", "E&xit",
       "Exit program. Current config is automatically saved (and loaded) as \"default.cfg\""},
      {ui().SelectDevice1, "&Edit", "Select &Device...",
       "Open DPComm window to select FPGA device..."},
      {ui().EnableHints1, "&Help", "Enable &Hints", "Enable/Disable mouse-over hints"},
      {ui().TarnwickHelp1, "&Help", "&Tarnwick Help", "Open the user's manual"},
      {ui().AboutTarnwick1, "&Help", "&About Tarnwick",
       "Version, board in use, start-up directory and the panel's files"},
  };
  QStringList menus;
  for (QAction* m : form->menuBar()->actions()) menus << m->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Help"}));
  for (const Item& item : items) {
    SCOPED_TRACE(item.caption);
    EXPECT_EQ(item.action->text(), item.caption);
    EXPECT_EQ(item.action->statusTip().toStdString(), item.description);
    // The action itself is looked for in the menu of the expected caption, so an item with the
    // right text in the wrong menu fails.
    bool inMenu = false;
    for (QAction* m : form->menuBar()->actions())
      if (m->text() == item.menu && m->menu()->actions().contains(item.action)) inMenu = true;
    EXPECT_TRUE(inMenu) << item.menu;
  }
  for (QAction* m : form->menuBar()->actions()) {
    QString keys;
    for (QAction* a : m->menu()->actions()) {
      if (a->isSeparator()) continue;
      const qsizetype amp = a->text().indexOf(QLatin1Char('&'));
      // Fatal, since without an '&' the index is -1 and the next line would take the first letter
      // for the mnemonic.
      ASSERT_GE(amp, 0) << a->text().toStdString();
      // Lower case on both sides, because mnemonics ignore case: "E&xit" gives x and "Save Config
      // &as..." gives a. The letters gathered so far in this menu are kept in keys.
      const QChar key = a->text().at(amp + 1).toLower();
      EXPECT_FALSE(keys.contains(key)) << a->text().toStdString() << " repeats a mnemonic";
      keys += key;
    }
  }
  EXPECT_FALSE(ui().EnableHints1->isChecked());
}

// A tool tip event, as the window system sends one when the mouse rests over a control.
// A shown tip hides after a short fade, so the last one is gone first.
bool ShowsTip(QWidget* w) {
  QToolTip::hideText();
  // Without this wait a tip still fading from the call before could be taken for a new one.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
  // sendEvent delivers the event before it returns, so the tip's visibility can be read at once
  // and no hover delay has to pass.
  QApplication::sendEvent(w, &help);
  return QToolTip::isVisible();
}

TEST_F(MainWindowTest, EnableHintsShowsThenSuppressesTheHints) {
  StartShown();
  ui().PageControl1->setCurrentWidget(ui().ScanTabSheet);
  QWidget* button = ui().ScanRestartButton;
  EXPECT_EQ(CurrentHintHidePause(), 10000);

  // The control carries its hint text even now, as the hint test shows, so what is checked is that
  // the tool tip event is suppressed.
  EXPECT_FALSE(ShowsTip(button)) << "hints are off when the window opens";

  ui().EnableHints1->trigger();
  EXPECT_TRUE(ui().EnableHints1->isChecked());
  ASSERT_TRUE(ShowsTip(button));
  EXPECT_EQ(QToolTip::text(), "Restart a scan from zero. Useful for very slow scans.");

  // The tip opened above is still on the screen, which makes this the case of switching off while
  // a hint is shown.
  ui().EnableHints1->trigger();
  EXPECT_FALSE(ui().EnableHints1->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
      << "switching off hides a shown hint";
  EXPECT_FALSE(ShowsTip(button));
  // A second control, with a hint of its own, shows that the switch is not tied to the one button.
  EXPECT_FALSE(ShowsTip(ui().PageControl1));
}

// --- What the push shows -----------------------------------------------------------

TEST_F(MainWindowTest, TheDebugTabShowsTheDefaultTestWaveform) {
  StartShown();
  ui().PageControl1->setCurrentWidget(ui().DebugTabSheet);
  EXPECT_TRUE(ui().TestWaveformEnableCheckBox->isChecked());
  // The group stays disabled although the waveform is on. The item shown is checked twice, by the
  // group's index and by the state of its radio buttons, since the two could drift apart.
  EXPECT_FALSE(ui().TestWaveformRadioGroup->isEnabled());
  EXPECT_EQ(ui().TestWaveformRadioGroup->ItemIndex(), 0);
  EXPECT_TRUE(ui().TestWaveformRadioGroup->Button(0)->isChecked());
  EXPECT_EQ(ui().TestWaveformRadioGroup->Button(0)->text(), "Square");
  EXPECT_FALSE(ui().TestWaveformRadioGroup->Button(1)->isChecked());
}

TEST_F(MainWindowTest, ANegativeSetpointShowsWithItsMinusSign) {
  Bytes file = kDefaultBytes;
  // Offset 16 holds the piezo setpoint as four bytes, here 00 80 FF FF. Reading them without the
  // sign would show a large positive number in the edit. The file has to be in place before the
  // start, when it is loaded.
  PutInt32(file, 16, static_cast<std::uint32_t>(-32768));
  WriteFile(Work() / "default.cfg", file);
  StartShown();
  EXPECT_EQ(ui().PIDPiezoSetPointEdit->text(), "-32768");
}

// --- The File menu -----------------------------------------------------------------

// Answers the next file dialog that shows as an operator would: types the name into its
// file name box and presses Return, or presses Escape for no name. The dialog is found
// when it shows, since the window makes it on first use; onShow may set it up first.
class DialogAnswer {
 public:
  // Create this before triggering the menu item: the callers check answered() as soon as trigger()
  // returns, so the answer has to be given from the timer while the dialog is still running. An
  // empty name presses Escape.
  explicit DialogAnswer(QString name, std::function<void(QFileDialog*)> onShow = {}) {
    // Answered through its widgets, whatever dialogs the platform would offer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, name, onShow] {
      // The timer goes on firing after the answer. This keeps one object to one dialog and stops a
      // later tick from typing into it again.
      if (dialog_) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (d && d->isVisible()) dialog_ = d;
      }
      if (!dialog_) return;
      // Runs before anything is typed, so options set here are in force when Return is pressed.
      if (onShow) onShow(dialog_);
      if (name.isEmpty()) {
        QTest::keyClick(dialog_, Qt::Key_Escape);
        return;
      }
      // The object name belongs to Qt's own widget dialog. A platform dialog has no such child,
      // which is why native dialogs are turned off above.
      auto* edit = dialog_->findChild<QLineEdit*>("fileNameEdit");
      // The assertion leaves this lambda and not the test, so the callers check the outcome
      // separately afterwards.
      ASSERT_NE(edit, nullptr);
      edit->setText(name);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    timer_.start();
  }
  bool answered() const { return dialog_ != nullptr; }
  QFileDialog* dialog() const { return dialog_; }

 private:
  QTimer timer_;
  // A guarded pointer: it turns null if the dialog is destroyed, and answered() would then report
  // false. That is no trouble while the window keeps its dialogs.
  QPointer<QFileDialog> dialog_;
};

// No dialog is made before a File item needs it; then each item's own, a child of the
// window, and the same one every time after. The save dialog has nothing set; the open
// dialog says what it loads and offers the settings files first.
TEST_F(MainWindowTest, EachFileDialogIsMadeOnFirstUseAndKept) {
  StartShown();
  EXPECT_EQ(form->SaveDialog1, nullptr);
  EXPECT_EQ(form->OpenDialog1, nullptr);
  EXPECT_TRUE(form->findChildren<QFileDialog*>().isEmpty());
  struct Use {
    QAction* item;
    QFileDialog* TForm3::*dialog;
    QFileDialog::AcceptMode mode;
    QString title;
    QStringList filters;
  };
  for (const Use& use :
       {Use{ui().SaveConfigas1, &TForm3::SaveDialog1, QFileDialog::AcceptSave, "", {}},
        Use{ui().LoadSettings1,
            &TForm3::OpenDialog1,
            QFileDialog::AcceptOpen,
            "Load settings",
            {"Tarnwick settings (*.cfg)", "All files (*)"}}}) {
    SCOPED_TRACE(use.item->text().toStdString());
    QFileDialog* first = nullptr;
    // The first turn makes the dialog and the second must get the same one back. Each turn needs
    // its own DialogAnswer, because one answers a single dialog.
    for (int time = 0; time < 2; ++time) {
      DialogAnswer cancel({});
      use.item->trigger();
      ASSERT_TRUE(cancel.answered());
      QFileDialog* d = cancel.dialog();
      EXPECT_EQ(d, form.get()->*use.dialog);
      EXPECT_EQ(d->parentWidget(), form.get());
      EXPECT_EQ(d->acceptMode(), use.mode);
      EXPECT_TRUE(d->defaultSuffix().isEmpty());
      if (!use.title.isEmpty()) {
        EXPECT_EQ(d->windowTitle(), use.title);
      }
      if (use.filters.isEmpty()) {
        // With no filter set, Qt may report an empty list or its own default entry, so both count
        // as unset.
        EXPECT_TRUE(d->nameFilters().isEmpty() || d->nameFilters() == QStringList{"All Files (*)"});
      } else {
        EXPECT_EQ(d->nameFilters(), use.filters);
      }
      if (time == 0) first = d;
      EXPECT_EQ(d, first) << "the dialog is kept";
    }
  }
  EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 2);
}

// A file that differs from the defaults: PIDPiezoP = 0x123456, locked.
Bytes OtherConfig() {
  Bytes b = kDefaultBytes;
  // Offset 0 holds PIDPiezoP and byte 96 the lock flag. The tests use these two differences to
  // tell a loaded or saved file from the defaults.
  PutInt32(b, 0, 0x123456);
  b[96] = 1;
  return b;
}

TEST_F(MainWindowTest, LoadConfigPushesTheChosenFile) {
  StartShown();
  const fs::path file = Work() / "laser1.cfg";
  WriteFile(file, OtherConfig());
  // Removes the start-up push from the trace, so that what is found below comes from the load.
  ForgetTraffic();
  DialogAnswer answer(QString::fromStdString(file.string()));
  TriggerFromMenu(form->menuBar(), ui().LoadSettings1);
  ASSERT_TRUE(answer.answered());
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_EQ(settings().PIDPiezoP, 0x123456);
  // 0x123456 in decimal: the edit shows the value the file holds.
  EXPECT_EQ(ui().PIDPiezoPEdit->text(), "1193046");
  EXPECT_TRUE(ui().LockCheckBox->isChecked());
  const std::string trace = Traffic();
  // The three bytes go out most significant first and are followed by a latch. The board then
  // holds 0x12 as the active byte of register 0.
  EXPECT_NE(trace.find("W0=12 W1=34 W2=56 " + Latch()), std::string::npos) << trace;
  ASSERT_NE(board(), nullptr);
  EXPECT_EQ(board()->active(0), 0x12);
  // The lock bit is looked for among the staged bytes, since a switch register is written without
  // a latch after it, as the switch tests' traces show.
  EXPECT_EQ(board()->staged(29) & 0x80, 0x80) << "locked";
}

struct RefusedFile {
  const char* name;
  std::size_t size;  // of the file written; 0 with fifo: a FIFO
  bool fifo = false;
};

void PrintTo(const RefusedFile& r, std::ostream* os) { *os << r.name; }

class LoadRefusalTest : public MainWindowTest, public ::testing::WithParamInterface<RefusedFile> {};

// A load goes straight to the board, so a file that cannot be a configuration is refused
// with the reason, and nothing changes: no traffic, no setting.
TEST_P(LoadRefusalTest, RefusesAndChangesNothing) {
  StartShown();
  const fs::path file = Work() / "other.bin";
  if (GetParam().fifo) {
    // An ordinary open for reading waits on a FIFO until someone writes to it, so a load that did
    // not tell it from a regular file would hang the window instead of refusing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  } else {
    Bytes b = OtherConfig();
    // A right file has 107 bytes. 106 cuts off the last one, 108 adds one byte of filling, and 0
    // leaves nothing, so the sizes on both sides of the right one are tried.
    b.resize(GetParam().size, 0x5A);
    WriteFile(file, b);
  }
  ForgetTraffic();
  DialogAnswer answer(QString::fromStdString(file.string()));
  ui().LoadSettings1->trigger();
  ASSERT_TRUE(answer.answered());
  // Fatal, because the lines below read the first box.
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen().front().icon, QMessageBox::Critical);
  const QString text = boxes.seen().front().text;
  EXPECT_TRUE(text.contains("other.bin")) << text.toStdString();
  if (!GetParam().fifo) {
    // The message has to give both the size found and the size needed. A FIFO has no size worth
    // telling, so for it just the name is checked.
    EXPECT_TRUE(text.contains(QString::number(GetParam().size)) && text.contains("107"))
        << text.toStdString();
  }
  EXPECT_EQ(Traffic(), "");
  // 1 is the default; the refused files of 108 and 4096 bytes begin with 0x123456, so a load that
  // took the leading bytes would show here.
  EXPECT_EQ(settings().PIDPiezoP, 1);
  EXPECT_EQ(ui().PIDPiezoPEdit->text(), "1");
  EXPECT_TRUE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Files, LoadRefusalTest,
                         ::testing::Values(RefusedFile{"empty", 0}, RefusedFile{"short", 106},
                                           RefusedFile{"long", 108}, RefusedFile{"large", 4096},
                                           RefusedFile{"fifo", 0, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MainWindowTest, CancelledDialogsDoNothing) {
  StartShown();
  // Written after the start, so the running settings differ from the file: a save that happened
  // despite the cancel would replace these bytes with the defaults.
  WriteFile(Work() / "default.cfg", OtherConfig());
  ForgetTraffic();
  for (QAction* item : {ui().LoadSettings1, ui().SaveConfigas1}) {
    DialogAnswer cancel({});
    item->trigger();
    ASSERT_TRUE(cancel.answered()) << item->text().toStdString();
  }
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_EQ(Traffic(), "");
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), OtherConfig());
  // One entry, default.cfg itself: a cancelled save leaves no new file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Work()), fs::directory_iterator()), 1);
}

TEST_F(MainWindowTest, SaveConfigWritesDefaultCfgAndSaveAsTheChosenFile) {
  StartShown();
  // Written straight into the settings, past the edits and the board. These are the two
  // differences OtherConfig makes, so the saved file must equal it byte for byte.
  settings().PIDPiezoP = 0x123456;
  settings().Locked = 1;
  ui().SaveConfig1->trigger();
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), OtherConfig());

  // Changed between the two saves, so that the files differ and each can be traced to its own
  // save.
  settings().Locked = 0;
  Bytes unlocked = OtherConfig();
  unlocked[96] = 0;
  const fs::path file = Work() / "laser 2.cfg";
  DialogAnswer answer(QString::fromStdString(file.string()));
  TriggerFromMenu(form->menuBar(), ui().SaveConfigas1);
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(ReadFile(file), unlocked);
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), OtherConfig()) << "save-as leaves default.cfg";
  EXPECT_TRUE(NoMessageBoxShown());
  EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindowTest, ExitClosesTheWindowAndSavesDefaultCfg) {
  StartShown();
  TriggerFromMenu(form->menuBar(), ui().Exit1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }));
  // Nothing was changed, so the save on exit writes the default bytes.
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), kDefaultBytes);
  EXPECT_TRUE(NoMessageBoxShown());
}

// A write cut short (a file size limit stands in for a full disk): the error box, the
// old file as it was, the window open with its settings; the next save succeeds.
TEST_F(MainWindowTest, AFailedSaveKeepsTheOldFileAndTheWindow) {
  StartShown();
  const fs::path file = Work() / "kept.cfg";
  WriteFile(Work() / "default.cfg", OtherConfig());
  WriteFile(file, OtherConfig());
  // Differs from the value in both files, so a save that got through, even in part, would be seen.
  settings().PIDPiezoP = 77;

  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the size limit fails with an error; by default the signal
  // would end the test process.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // 50 bytes is less than the 107 of a settings file, so the write breaks off partway. Just the
  // soft limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 50;
  ::setrlimit(RLIMIT_FSIZE, &small);
  ui().SaveConfig1->trigger();
  {
    // kept.cfg exists, so the dialog would ask before replacing it. That question is a further box
    // which DialogAnswer does not answer, hence the option.
    DialogAnswer answer(QString::fromStdString(file.string()),
                        [](QFileDialog* d) { d->setOption(QFileDialog::DontConfirmOverwrite); });
    ui().SaveConfigas1->trigger();
    EXPECT_TRUE(answer.answered());
  }
  ::setrlimit(RLIMIT_FSIZE, &old);

  // The limit is back to its old value before the first fatal assertion, so a failure here cannot
  // leave later tests with it. Two boxes are expected, one for each save, in the order of the
  // saves.
  ASSERT_EQ(boxes.seen().size(), 2u);
  for (const SeenMessageBox& box : boxes.seen()) EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.seen()[0].text.contains("default.cfg")) << boxes.seen()[0].text.toStdString();
  EXPECT_TRUE(boxes.seen()[1].text.contains("kept.cfg")) << boxes.seen()[1].text.toStdString();
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), OtherConfig());
  EXPECT_EQ(ReadFile(file), OtherConfig());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(settings().PIDPiezoP, 77);
  // The two entries are default.cfg and kept.cfg.
  EXPECT_EQ(std::distance(fs::directory_iterator(Work()), fs::directory_iterator()), 2)
      << "no temporary left behind";

  // The same window and settings save without trouble once the limit is lifted, so the failure
  // left nothing behind that blocks the next try.
  ui().SaveConfig1->trigger();
  Bytes saved = kDefaultBytes;
  PutInt32(saved, 0, 77);
  EXPECT_EQ(ReadFile(Work() / "default.cfg"), saved);
}

// --- A close that cannot save ---------------------------------------------------------

struct CloseBoxCase {
  const char* name;
  std::vector<QString> clicks;        // one button of each box, in turn
  // No value means that no save dialog is expected at all, which differs from the empty name that
  // cancels one.
  std::optional<std::string> saveAs;  // the name typed into the save dialog, "" to cancel
  bool closes;
  // No value means that exactly one box is shown.
  std::optional<std::string> second;  // the start of the second box's text
};
void PrintTo(const CloseBoxCase& c, std::ostream* os) { *os << c.name; }

class CloseBoxTest : public MainWindowTest, public ::testing::WithParamInterface<CloseBoxCase> {};

// The close's box keeps its retry and offers the two ways out, each clicked with the
// mouse as the operator clicks it. A default.cfg that was a FIFO at start-up is one
// that no close may save.
TEST_P(CloseBoxTest, OffersSaveAsAndCloseWithoutSaving) {
  const CloseBoxCase& c = GetParam();
  // Must exist before the start: it is the failed read at start-up that later keeps a close from
  // saving there. The second FIFO is the target of the row whose save-as has to fail.
  ASSERT_EQ(::mkfifo((Work() / "default.cfg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((Work() / "fifo.cfg").c_str(), 0600), 0);
  StartShown();
  // An unsaved change, so that closing without saving has something to lose and asks a second
  // time.
  settings().PIDPiezoP = 4242;
  // The clicks are queued before Exit is triggered, because the boxes come up while the close is
  // being handled.
  for (const QString& text : c.clicks) boxes.clickNext(text);
  // Filled in place and just when the row expects a dialog: the object holds a timer and cannot be
  // copied, and without it no stray dialog is answered.
  std::optional<DialogAnswer> answer;
  if (c.saveAs) {
    // The empty name is passed on as it is. Joined to the directory it would become a path, and
    // the dialog would be given that name instead of Escape.
    answer.emplace(QString::fromStdString(c.saveAs->empty() ? "" : (Work() / *c.saveAs).string()),
                   [](QFileDialog* d) { d->setOption(QFileDialog::DontConfirmOverwrite); });
  }

  TriggerFromMenu(form->menuBar(), ui().Exit1);
  const std::size_t boxesShown = c.second ? 2u : 1u;
  // Waits for the number of boxes and for the window's state together, as either may be reached
  // before the other.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return boxes.seen().size() >= boxesShown && form->isVisible() == !c.closes; }, 5000));

  if (c.saveAs) {
    EXPECT_TRUE(answer->answered());
  }
  EXPECT_EQ(form->isVisible(), !c.closes);
  ASSERT_EQ(boxes.seen().size(), boxesShown);
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.seen()[0].text.startsWith("default.cfg could not be read"))
      << boxes.seen()[0].text.toStdString();
  if (c.second) {
    EXPECT_TRUE(boxes.seen()[1].text.toStdString().rfind(*c.second, 0) == 0)
        << boxes.seen()[1].text.toStdString();
  }
  if (c.saveAs && *c.saveAs == "saved.cfg") {
    Bytes saved = kDefaultBytes;
    PutInt32(saved, 0, 4242);
    EXPECT_EQ(ReadFile(Work() / "saved.cfg"), saved);
  }
  struct stat st {};
  // lstat examines the name without opening it, so it cannot block on the FIFO. A save that
  // replaced the FIFO by a regular file would be caught by the type check.
  ASSERT_EQ(::lstat((Work() / "default.cfg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "default.cfg is never written";
  // A window that is still open has the same default.cfg it may not save, so it is told that it is
  // being torn down before the fixture ends.
  if (!c.closes) form->SetTearingDown(true);
}

// The window goes in two rows, when the save to the other name succeeds and when the loss is
// confirmed. A plain OK, a cancelled dialog, a failed save and a declined confirmation each leave
// it open with its settings.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseBoxTest,
    ::testing::Values(
        CloseBoxCase{"ok_keeps_the_window", {"OK"}, std::nullopt, false, std::nullopt},
        CloseBoxCase{
            "save_as_saves_there_and_closes", {"Save as..."}, "saved.cfg", true, std::nullopt},
        CloseBoxCase{"save_as_cancelled_keeps_the_window", {"Save as..."}, "", false, std::nullopt},
        CloseBoxCase{"save_as_that_fails_keeps_the_window",
                     {"Save as..."},
                     "fifo.cfg",
                     false,
                     "Cannot create file"},
        CloseBoxCase{"close_without_saving_confirmed",
                     {"Close without saving", "OK"},
                     std::nullopt,
                     true,
                     "Your changes since the last save will be lost"},
        CloseBoxCase{"close_without_saving_cancelled",
                     {"Close without saving", "Cancel"},
                     std::nullopt,
                     false,
                     "Your changes since the last save will be lost"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- A start-up directory that cannot take default.cfg --------------------------------

// A directory that refuses this process's writes: a read-only mount for root, whom a
// mode does not stop, mode 0555 for anyone else. Empty problem() when it is so.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(const fs::path& dir) : dir_(dir) {
    fs::create_directory(dir);
    // Root passes over permission bits, so for root the mode alone would not make writes fail; a
    // mount flag does.
    if (::geteuid() != 0) {
      fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    } else if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0) {
      mounted_ = true;
    } else {
      // Mounting can be forbidden even to root, for example inside a container. The reason is kept
      // for the caller, which skips the test with it.
      problem_ = std::string("cannot mount a read-only tmpfs here: ") + std::strerror(errno);
    }
  }
  ~ReadOnlyDirectory() {
    // The detaching unmount works while the directory is still in use, which happens when a test
    // ends early with its working directory inside.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ignored;
    // Gives the owner the rights back, so that the directory can be removed. The overload with an
    // error code is used because a destructor must not throw.
    fs::permissions(dir_, fs::perms::owner_all, ignored);
  }
  // A copy would unmount the directory and reset its mode a second time, while the other object
  // still relied on it.
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;
  const std::string& problem() const { return problem_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string problem_;
};

struct ReadOnlyCase {
  const char* name;
  bool typed;    // the operator changed a setting, by typing into an edit and leaving it
  bool savedAs;  // then saved the settings elsewhere with File > Save Config as...
  bool confirm;  // "Close without saving" asks first
};

class ReadOnlyStartTest : public MainWindowTest,
                          public ::testing::WithParamInterface<ReadOnlyCase> {};

// Said on standard error at start and in the link indicator's tip; the close's box
// offers "Save as..." first, and "Close without saving" warns only when something would
// be lost: a change since the start or the last save.
TEST_P(ReadOnlyStartTest, IsSaidAtStartAndTheCloseOffersSaveAsFirst) {
  const ReadOnlyCase& c = GetParam();
  const fs::path dir = Work() / "read-only";
  // Lives to the end of the test, so the directory stays read-only through the start, the save
  // elsewhere and the close.
  const ReadOnlyDirectory readOnly(dir);
  if (!readOnly.problem().empty()) GTEST_SKIP() << readOnly.problem();
  // The panel takes its start-up directory from the working directory, so the change has to come
  // before the start.
  fs::current_path(dir);
  const std::string err = StandardErrorOf([this] { StartShown(); });
  // The same sentence is expected in both places: on standard error after the program's name and
  // ending its line, and somewhere within the indicator's tip.
  const std::string note = "settings cannot be saved in " + dir.string() + ": read-only";
  EXPECT_NE(err.find("tarnwick: " + note + "\n"), std::string::npos) << err;
  const std::optional<QString> tip = TipOf(form->Link->button());
  ASSERT_TRUE(tip.has_value());
  EXPECT_TRUE(tip->contains(QString::fromStdString(note))) << tip->toStdString();

  if (c.typed) {
    Edit* edit = ui().PIDPiezoPEdit;
    // Goes through real input: the click gives the focus, the selection makes the digits replace
    // the old text, and Tab leaves the edit, which commits 77. Setting the value directly would
    // bypass the path an operator takes.
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, "77");
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_EQ(settings().PIDPiezoP, 77);
  }
  if (c.savedAs) {
    DialogAnswer answer(QString::fromStdString((Work() / "kept.cfg").string()));
    TriggerFromMenu(form->menuBar(), ui().SaveConfigas1);
    EXPECT_TRUE(answer.answered());
    // The full length of a settings file: the save elsewhere works although the start-up directory
    // refuses writes.
    EXPECT_EQ(ReadFile(Work() / "kept.cfg").size(), 107u);
  }
  boxes.clickNext("Close without saving");
  // Queued just for the rows that expect the question. The number of boxes checked below shows
  // whether it was asked.
  if (c.confirm) boxes.clickNext("OK");
  TriggerFromMenu(form->menuBar(), ui().Exit1);
  // Gives the close time to finish before the window and the boxes are looked at.
  QTest::qWait(50);

  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(boxes.seen().size(), c.confirm ? 2u : 1u);
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.seen()[0].text.contains("default.cfg")) << boxes.seen()[0].text.toStdString();
  // The button that Return would press is the one that keeps the settings.
  EXPECT_EQ(boxes.seen()[0].defaultButton, "Save as...");
  if (c.confirm) {
    EXPECT_EQ(boxes.seen()[1].text, "Your changes since the last save will be lost");
  }
  EXPECT_FALSE(fs::exists(dir / "default.cfg"));
  // Leaves the directory before it is unmounted or given its mode back, and puts later code in the
  // sandbox's own directory again.
  fs::current_path(Work());
}

// The third row changes a setting as the second does, but the save elsewhere counts as the last
// save, so nothing would be lost and no confirmation is asked.
INSTANTIATE_TEST_SUITE_P(Rows, ReadOnlyStartTest,
                         ::testing::Values(ReadOnlyCase{"nothing_changed", false, false, false},
                                           ReadOnlyCase{"changed", true, false, true},
                                           ReadOnlyCase{"changed_then_saved_elsewhere", true, true,
                                                        false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
