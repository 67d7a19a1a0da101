// The configuration window driven with key and mouse events, headless.

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <cmath>
#include <memory>
#include <string>

#include "protocol/editing.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "tests/support/device_tree.h"
#include "tests/support/emulator.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "trace/cp1251.h"
#include "trace/messages.h"
#include "ui/layout.h"
#include "ui/main.h"
#include "ui/port_tips.h"
#include "ui/port_watch.h"

using krt::MaskEdit;
using krt::PortWatch;
using krt::TForm1;
using krt::testing::EnabledControls;
using krt::testing::ModalCloser;

namespace {

// Messages are kept in cp1251; converting them to UTF-8 lets them be compared with Qt strings.
QString Decode(const char* cp1251) {
  return QString::fromStdString(krt::Cp1251ToUtf8(cp1251));
}

// Lowercase hex bytes separated by spaces, so whole frames compare as readable strings.
QByteArray Hex(const uint8_t* bytes, std::size_t n) {
  return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toHex(' ');
}

// Sorted once. QStringList comparison depends on order, so every list compared with this one must
// come in the same sorted order.
const QStringList kAllControls = [] {
  QStringList all = {"Button_Get",   "Button_Send",  "Button_SetGNum", "MaskE_GenNum",
                     "MaskE_MHz_F1", "MaskE_MHz_F2", "MaskE_MHz_F3",   "MaskE_MHz_F4",
                     "MaskE_MHz_F5", "MaskE_Pwr_0",  "MaskE_TRKText"};
  all.sort();
  return all;
}();

// The window's socket notifiers that are enabled or still hold a descriptor, and its timer if
// it runs: after an exchange there must be none.
QStringList LiveWakeSources(const TForm1& form) {
  QStringList live;
  for (const QSocketNotifier* n : form.findChildren<QSocketNotifier*>()) {
    // A notifier that is disabled but still holds a descriptor also counts as live; -1 means it
    // has let go of the descriptor.
    if (n->isEnabled() || n->socket() != -1) live << QString("notifier on %1").arg(n->socket());
  }
  if (form.Timer1->isActive()) live << "Timer1";
  return live;
}

}  // namespace

class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = krt::testing::ActiveWindow();
    QVERIFY(form_);
  }
  void cleanup() { form_.reset(); }

  void untouchedWindowMessages();
  void fieldsSwitchInListOrder();
  void modeSelection();
  void stepping_data();
  void stepping();
  void heldKey_data();
  void heldKey();
  void enter_data();
  void enter();
  void focusLoss_data();
  void focusLoss();
  void tabOrder_data();
  void tabOrder();
  void failedOpen_data();
  void failedOpen();
  void portTips();
  void exchanges_data();
  void exchanges();
  void wakesAloneCarryACheck_data();
  void wakesAloneCarryACheck();
  void keptRequestIsWatchedOnTheReopenedPort();
  void layoutFits_data();
  void layoutFits();
  void labelFaceWhenUsed();

 private:
  // Looks the field up by object name; it returns null if no MaskEdit has that name.
  MaskEdit* Edit(const QString& name) { return form_->findChild<MaskEdit*>(name); }
  template <typename T = QWidget>
  T* Control(const QString& name) {
    return form_->findChild<T*>(name);
  }

  std::unique_ptr<TForm1> form_;
};

void FormTest::untouchedWindowMessages() {
  QCOMPARE(form_->windowTitle(), QString("KRT-01 configure"));
  QCOMPARE(QApplication::focusWidget(), form_->MaskE_MHz_F1);
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString("100%"));

  const TForm1& f = *form_;
  // Both frames are built from the untouched window's field texts alone, with no port, so the
  // exact bytes pin down the defaults.
  const auto settings = krt::BuildSettingsMessage(f.SettingsFieldTexts());
  QCOMPARE(Hex(settings.data(), settings.size()),
           QByteArray("55 01 00 00 00 05 00 04 55 01 01 00 00 05 00 05 55 01 02 00 00 05 00 06 "
                      "55 01 03 00 00 05 00 07 55 02 00 2f 2d 55 05 00 05 55 06 20 20 20 20 20 "
                      "20 20 20 20 20 20 20 20 20 20 20 06"));
  const auto number = krt::BuildNumberMessage(f.FieldText(6), f.FieldText(7));
  QCOMPARE(Hex(number.data(), number.size()), QByteArray("55 07 00 07 55 01 04 6b 03 04 00 69"));
}

// Records the order in which watched widgets change their enabled state.
class EnabledOrder : public QObject {
 public:
  QStringList seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) seen << watched->objectName();
    // Returning false lets the event through; the filter only watches.
    return false;
  }
};

void FormTest::fieldsSwitchInListOrder() {
  const QStringList order = {"MaskE_MHz_F1", "MaskE_MHz_F2", "MaskE_MHz_F3",  "MaskE_MHz_F4",
                             "MaskE_MHz_F5", "MaskE_Pwr_0",  "MaskE_TRKText", "MaskE_GenNum"};
  EnabledOrder watcher;
  // findChildren order does not matter: the recorded order is the order in which SetFieldsEnabled
  // changes the fields.
  for (MaskEdit* e : form_->findChildren<MaskEdit*>()) e->installEventFilter(&watcher);
  // Both switching off and switching on must follow the same fixed order.
  for (const bool on : {false, true}) {
    watcher.seen.clear();
    form_->SetFieldsEnabled(on);
    QCOMPARE(watcher.seen, order);
  }
}

void FormTest::modeSelection() {
  struct Row {
    int index;
    int shown;  // the checked item, -1 for none
    const char* mode_frame;
  };
  // With no item selected the settings message carries -1 AND 7 in its mode bits.
  const Row rows[] = {{1, 1, "55 05 01 04"},
                      {5, 2, "55 05 02 07"},
                      {-1, -1, "55 05 07 02"},
                      {-9, -1, "55 05 07 02"},
                      {0, 0, "55 05 00 05"}};
  // Index 5 is clamped to the last item, 2. Any negative index leaves no item checked, and -1 and
  // -9 give the same frame.
  for (const Row& r : rows) {
    form_->SetModeIndex(r.index);
    QCOMPARE(form_->ModeIndex(), r.shown);
    for (int i = 0; i < 3; ++i) {
      auto* item = Control<QRadioButton>(QString("RadioGroup_Mode_%1").arg(i));
      QCOMPARE(item->isChecked(), i == r.shown);
    }
    const auto m = krt::BuildSettingsMessage(form_->SettingsFieldTexts());
    // Compares only the four bytes starting at offset 37 of the settings message.
    QCOMPARE(Hex(m.data() + 37, 4), QByteArray(r.mode_frame));
  }
}

void FormTest::stepping_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("caret");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("expected");
  const int up = Qt::Key_Up, down = Qt::Key_Down;
  const QString f1 = "MaskE_MHz_F1", sync = "MaskE_MHz_F5", level = "MaskE_Pwr_0",
                number = "MaskE_GenNum";
  struct Row {
    const char* tag;
    QString field;
    const char* text;
    int caret, key;
    const char* expected;
  };
  // The caret picks the digit stepped. In " 5,000", caret 0 steps 10 MHz, caret 1 steps 1 MHz,
  // caret 4 steps 125 kHz. Below 5 MHz a frequency drops to 0 and the sync stops at 4,875. A level
  // step snaps to a real level (99,9 + 10 gives 109,7). The number stays within 1 to 8, except
  // that blank or 0 stepped down wraps to 8. With the caret at the end, Up only normalises.
  const Row rows[] = {
      {"F1 1 MHz up", f1, " 5,000", 1, up, " 6,000"},
      {"F1 125 kHz up", f1, " 5,000", 4, up, " 5,125"},
      {"F1 5 MHz down drops to 0", f1, " 5,000", 3, down, " 0,000"},
      {"F1 0 up 10 MHz", f1, " 0,000", 0, up, "10,000"},
      {"F1 0 up 125 kHz to minimum", f1, " 0,000", 4, up, " 5,000"},
      {"F1 up past 65 MHz", f1, "64,000", 0, up, "65,000"},
      {"F1 negative becomes 0", f1, " 8,000", 0, down, " 0,000"},
      {"F1 typed 4,875 down", f1, " 4,875", 5, down, " 0,000"},
      {"F1 down below minimum", f1, " 5,125", 1, down, " 5,000"},
      {"F1 15 down 10 MHz", f1, "15,000", 0, down, " 5,000"},
      {"sync 5 MHz down", sync, " 5,000", 1, down, " 4,875"},
      {"sync minimum down", sync, " 4,875", 4, down, " 4,875"},
      {"level up 10.0", level, " 99,9", 0, up, "109,7"},
      {"level up 1.0", level, " 99,9", 4, up, "100,7"},
      {"level down one code", level, " 99,9", 2, down, " 99,1"},
      {"level at maximum", level, "118,0", 2, up, "118,0"},
      {"number at 8 up", number, "8", 0, up, "8"},
      {"number at 1 down", number, "1", 0, down, "1"},
      {"number blank down wraps", number, " ", 0, down, "8"},
      {"number 0 down wraps", number, "0", 1, down, "8"},
      {"F1 up at end only normalises", f1, "12,345", 6, up, "12,250"},
      {"F1 up at end limits", f1, "75,000", 6, up, "65,000"},
      {"F1 down at end still drops 5 MHz", f1, " 5,000", 6, down, " 0,000"},
      {"F1 down at end from 6 MHz", f1, " 6,000", 6, down, " 6,000"},
      {"sync down at end from 5 MHz", sync, " 5,000", 6, down, " 4,875"},
      {"level up at end snaps", level, "100,0", 5, up, " 99,9"},
  };
  for (const Row& r : rows) {
    QTest::newRow(r.tag) << r.field << QString(r.text) << r.caret << r.key << QString(r.expected);
  }
}

void FormTest::stepping() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(int, caret);
  QFETCH(int, key);
  QFETCH(QString, expected);
  MaskEdit* edit = Edit(field);
  // The field gets the focus first, so the key goes through its own handling, as when a user
  // types.
  edit->setFocus();
  edit->SetMaskedText(text.toStdString());
  edit->setCursorPosition(caret);
  QCOMPARE(edit->cursorPosition(), caret);
  QTest::keyClick(edit, static_cast<Qt::Key>(key));
  QCOMPARE(edit->displayText(), expected);
  QCOMPARE(QApplication::focusWidget(), edit);
  // After a step the caret stays on the digit it stepped, with that one character selected; at the
  // end there is no character to select.
  if (caret < expected.size()) {
    QCOMPARE(edit->selectionStart(), caret);
    QCOMPARE(edit->selectedText().size(), 1);
  }
}

void FormTest::heldKey_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("caret");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("presses");
  QTest::addColumn<QString>("expected");
  QTest::newRow("F1 1 MHz up x3") << "MaskE_MHz_F1"
                                  << " 5,000" << 1 << int(Qt::Key_Up) << int(Qt::NoModifier) << 3
                                  << " 8,000";
  // Modifiers do not change the step: Shift plus two Downs at caret 5 of " 8,000" goes down 125
  // kHz twice, to 7,750. Two Ctrl plus Up presses on the level's tens digit from 99,9 stop at
  // 118,0.
  QTest::newRow("F1 125 kHz down x2, shift held")
      << "MaskE_MHz_F1"
      << " 8,000" << 5 << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 2 << " 7,750";
  QTest::newRow("level 10.0 up x2, ctrl held")
      << "MaskE_Pwr_0"
      << " 99,9" << 1 << int(Qt::Key_Up) << int(Qt::ControlModifier) << 2 << "118,0";
  QTest::newRow("sync 1 MHz down x5")
      << "MaskE_MHz_F5"
      << " 9,000" << 1 << int(Qt::Key_Down) << int(Qt::NoModifier) << 5 << " 4,875";
}

void FormTest::heldKey() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(int, caret);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, presses);
  QFETCH(QString, expected);
  MaskEdit* edit = Edit(field);
  edit->setFocus();
  edit->SetMaskedText(text.toStdString());
  edit->setCursorPosition(caret);
  for (int i = 0; i < presses; ++i) {
    // The first press, then what a held key repeats.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), i > 0);
    QApplication::sendEvent(edit, &press);
  }
  QCOMPARE(edit->displayText(), expected);
  QCOMPARE(edit->selectionStart(), caret);
}

void FormTest::enter_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("expected");
  const int ret = Qt::Key_Return, pad = Qt::Key_Enter;
  // Enter confirms the field: values are clamped to their limits (F1 75 to 65, F2 3 to 5 MHz, sync
  // 0 to 4,875). Blanks become 0, or 72,0 for the level and 1 for the number. Typing in the label
  // overwrites its padding but inserts where there is room.
  QTest::newRow("F1 above 65 MHz") << "MaskE_MHz_F1"
                                   << "75,000"
                                   << "" << ret << "65,000";
  QTest::newRow("F1 typed over") << "MaskE_MHz_F1"
                                 << " 5,000"
                                 << "75" << ret << "65,000";
  QTest::newRow("F2 below 5 MHz, keypad") << "MaskE_MHz_F2"
                                          << " 3,000"
                                          << "" << pad << " 5,000";
  QTest::newRow("F3 kHz truncated") << "MaskE_MHz_F3"
                                    << "12,345"
                                    << "" << ret << "12,250";
  QTest::newRow("F4 zero stays") << "MaskE_MHz_F4"
                                 << " 0,000"
                                 << "" << ret << " 0,000";
  QTest::newRow("F4 all blank") << "MaskE_MHz_F4"
                                << "  ,   "
                                << "" << ret << " 0,000";
  QTest::newRow("sync zero raised") << "MaskE_MHz_F5"
                                    << " 0,000"
                                    << "" << ret << " 4,875";
  QTest::newRow("level snaps") << "MaskE_Pwr_0"
                               << "100,0"
                               << "" << ret << " 99,9";
  QTest::newRow("level blank") << "MaskE_Pwr_0"
                               << "   , "
                               << "" << pad << " 72,0";
  QTest::newRow("number 9") << "MaskE_GenNum"
                            << "9"
                            << "" << ret << "8";
  QTest::newRow("number blank") << "MaskE_GenNum"
                                << " "
                                << "" << ret << "1";
  QTest::newRow("label as typed") << "MaskE_TRKText"
                                  << ""
                                  << "abc 12" << ret << "abc 12";
  QTest::newRow("label typed over its padding")
      << "MaskE_TRKText" << QString(16, ' ') << "DEMO" << ret << QString("DEMO") + QString(12, ' ');
  QTest::newRow("label with room inserts") << "MaskE_TRKText"
                                           << "ab"
                                           << "X" << ret << "Xab";
}

void FormTest::enter() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, typed);
  QFETCH(int, key);
  QFETCH(QString, expected);
  MaskEdit* edit = Edit(field);
  edit->setFocus();
  edit->SetMaskedText(text.toStdString());
  // The caret starts at 0, so typed characters go in at the front: "75" over " 5,000", "X" before
  // "ab".
  edit->setCursorPosition(0);
  if (!typed.isEmpty()) QTest::keyClicks(edit, typed);
  QTest::keyClick(edit, static_cast<Qt::Key>(key));
  QCOMPARE(edit->displayText(), expected);
  // Enter clears the focus from every control but keeps the window active.
  QCOMPARE(QApplication::focusWidget(), nullptr);
  QVERIFY(form_->isActiveWindow());
  // Tab from a window without a focused control starts at the first field again.
  QTest::keyClick(form_.get(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form_->MaskE_MHz_F1);
}

// `next` is the widget expected to get the focus. Tab from the sync field wraps to F1. A click
// elsewhere confirms the field as Enter does, though the label keeps its text as typed.
void FormTest::focusLoss_data() {
  QTest::addColumn<bool>("byClick");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QString>("next");
  QTest::newRow("F1 by Tab") << false << "MaskE_MHz_F1"
                             << "75,000"
                             << "65,000"
                             << "MaskE_MHz_F2";
  QTest::newRow("level by Tab") << false << "MaskE_Pwr_0"
                                << "100,0"
                                << " 99,9"
                                << "MaskE_TRKText";
  QTest::newRow("sync by Tab") << false << "MaskE_MHz_F5"
                               << " 1,000"
                               << " 4,875"
                               << "MaskE_MHz_F1";
  QTest::newRow("F1 by click") << true << "MaskE_MHz_F1"
                               << " 3,000"
                               << " 5,000"
                               << "MaskE_MHz_F3";
  QTest::newRow("number by click") << true << "MaskE_GenNum"
                                   << "0"
                                   << "1"
                                   << "MaskE_Pwr_0";
  QTest::newRow("label by click") << true << "MaskE_TRKText"
                                  << " x "
                                  << " x "
                                  << "MaskE_MHz_F4";
}

void FormTest::focusLoss() {
  QFETCH(bool, byClick);
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QFETCH(QString, next);
  MaskEdit* edit = Edit(field);
  edit->setFocus();
  edit->SetMaskedText(text.toStdString());
  if (byClick) {
    QTest::mouseClick(Edit(next), Qt::LeftButton);
  } else {
    QTest::keyClick(edit, Qt::Key_Tab);
  }
  QCOMPARE(edit->displayText(), expected);
  QCOMPARE(QApplication::focusWidget(), Edit(next));
}

void FormTest::tabOrder_data() {
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("getDisabled");
  QTest::addColumn<QStringList>("order");
  // The order expected after F1. Only the checked item of each radio group is in the chain, and a
  // disabled Check button is skipped.
  const QStringList head = {"MaskE_MHz_F2", "MaskE_MHz_F3",  "MaskE_MHz_F4",
                            "MaskE_Pwr_0",  "MaskE_TRKText", "Button_Send"};
  const QStringList tail = {"MaskE_GenNum", "Button_SetGNum", "MaskE_MHz_F5", "MaskE_MHz_F1"};
  QTest::newRow("first items") << 0 << 0 << false
                               << head +
                                      QStringList{"Button_Get", "RadioGroup_Comm_0",
                                                  "RadioGroup_Mode_0"} +
                                      tail;
  QTest::newRow("COM3, Scanning") << 2 << 2 << false
                                  << head +
                                         QStringList{"Button_Get", "RadioGroup_Comm_2",
                                                     "RadioGroup_Mode_2"} +
                                         tail;
  QTest::newRow("Check disabled") << 3 << 1 << true
                                  << head + QStringList{"RadioGroup_Comm_3", "RadioGroup_Mode_1"} +
                                         tail;
}

void FormTest::tabOrder() {
  QFETCH(int, port);
  QFETCH(int, mode);
  QFETCH(bool, getDisabled);
  QFETCH(QStringList, order);
  // Select as a user would: click the item, then come back to F1.
  for (const QString& item :
       {QString("RadioGroup_Comm_%1").arg(port), QString("RadioGroup_Mode_%1").arg(mode)}) {
    auto* radio = Control<QRadioButton>(item);
    // Clicks near the item's left edge, half-way down, as a user clicking the button would.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
  }
  QCOMPARE(form_->PortIndex(), port);
  QCOMPARE(form_->ModeIndex(), mode);
  if (getDisabled) form_->SetButtonEnabled(krt::CommandButton::kGet, false);
  // TabFocusReason makes the focus arrive as if by keyboard.
  form_->MaskE_MHz_F1->setFocus(Qt::TabFocusReason);
  QStringList seen;
  for (int i = 0; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(seen, order);
}

void FormTest::failedOpen_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("Set") << "Button_Send";
  QTest::newRow("Check") << "Button_Get";
  QTest::newRow("number Set") << "Button_SetGNum";
}

void FormTest::failedOpen() {
  QFETCH(QString, button);
  // A path that does not exist, so the open fails whichever button is clicked.
  const QString missing = QDir::tempPath() + "/krt01-ui-test-no-such-tty";
  qputenv("KRT01_COM1", missing.toUtf8());

  ModalCloser closer;
  QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
  QCOMPARE(closer.seen, 1);
  QCOMPARE(closer.text, Decode(krt::msg::kPortErrorText));
  QCOMPARE(closer.title, Decode(krt::msg::kPortErrorTitle));
  QCOMPARE(closer.icon, QMessageBox::Critical);
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  // After the failure every control is on again, no exchange runs, the battery still reads "100%",
  // and the focus is back on the clicked button.
  QCOMPARE(EnabledControls(*form_), kAllControls);
  QVERIFY(!form_->Exchange().Busy());
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString("100%"));
  QCOMPARE(QApplication::focusWidget(), Control(button));

  // The trace view shows the attempt, decoded.
  QTest::keyClick(form_.get(), Qt::Key_F12);
  QWidget* trace = form_->TraceWindow();
  QVERIFY(trace && trace->isVisible());
  auto* view = trace->findChild<QPlainTextEdit*>();
  const QString closed = Decode(krt::msg::kPortClosed).mid(8).trimmed();  // after "%5u - "
  QVERIFY(view->toPlainText().contains(closed));
  // A byte listing line (18 values of four characters) fits without scrolling sideways.
  QVERIFY(view->viewport()->width() >=
          QFontMetrics(view->font()).horizontalAdvance(QString(72, '0')));
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  // F12 toggles: the same key that showed the trace view hides it.
  QTest::keyClick(form_.get(), Qt::Key_F12);
  QVERIFY(!trace->isVisible());

  // COM1's tooltip names the path it maps to now, and where the name came from.
  auto* com1 = Control<QRadioButton>("RadioGroup_Comm_0");
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), com1->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(com1, &help);
  QCOMPARE(krt::testing::ShownToolTip(), "COM1: " + missing + " (KRT01_COM1)");
  QToolTip::hideText();
}

void FormTest::portTips() {
  // A fake /dev and /sys: ttyS0 and ttyS1 have UARTs, ttyS0 is the kernel console.
  krt::testing::FakeDeviceTree fake;
  QVERIFY(!fake.root().empty());
  // Two fake serial devices; SetConsoles makes ttyS0 the kernel console.
  for (const char* tty : {"ttyS0", "ttyS1"}) fake.AddDevice(tty, 4);
  fake.SetConsoles("tty0 ttyS0");
  // The COM3 path holds markup characters so the test can check they are shown as plain text.
  fake.env = {{"KRT01_COM3", "/tmp/<b>krt & co</b>"}};
  fake.tree.lock_dirs = {};
  const krt::DeviceTree& tree = fake.tree;

  QWidget host;
  auto* items = new QButtonGroup(&host);
  for (int i = 0; i < 4; ++i)
    items->addButton(new QRadioButton(QString("COM%1").arg(i + 1), &host), i);
  new krt::PortTips(items, tree);
  const QString dev = QString::fromStdString(tree.dev_dir);
  const QString skipped = "\nskipped: " + dev + "/ttyS0 (kernel console)";
  // COM1 gets ttyS1 because ttyS0 is skipped as the console. COM2 and COM4 find no device; each of
  // these three tips names the skipped ttyS0.
  const QString expected[] = {
      "COM1: " + dev + "/ttyS1" + skipped,
      "COM2: no device" + skipped,
      // Named by the environment: nothing was skipped for it, and markup stays text.
      "COM3: /tmp/<b>krt & co</b> (KRT01_COM3)",
      "COM4: no device" + skipped,
  };
  for (int i = 0; i < 4; ++i) {
    QAbstractButton* item = items->button(i);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), item->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(item, &help);
    QCOMPARE(krt::testing::ShownToolTip(), expected[i]);
  }
  QToolTip::hideText();
}

void FormTest::exchanges_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("disabled");
  QTest::addColumn<QString>("clickedMeanwhile");  // a field clicked during the exchange
  // A Check disables every field and button except the number Set, which stays clickable so it can
  // be kept for later. A Set disables only the three buttons, and a number Set only itself.
  QTest::newRow("Check") << "Button_Get"
                         << QStringList{"Button_Get",   "Button_Send",  "MaskE_GenNum",
                                        "MaskE_MHz_F1", "MaskE_MHz_F2", "MaskE_MHz_F3",
                                        "MaskE_MHz_F4", "MaskE_MHz_F5", "MaskE_Pwr_0",
                                        "MaskE_TRKText"}
                         << "";
  QTest::newRow("Set") << "Button_Send"
                       << QStringList{"Button_Get", "Button_Send", "Button_SetGNum"} << "";
  QTest::newRow("Set, field clicked meanwhile")
      << "Button_Send" << QStringList{"Button_Get", "Button_Send", "Button_SetGNum"}
      << "MaskE_MHz_F3";
  QTest::newRow("number Set") << "Button_SetGNum" << QStringList{"Button_SetGNum"} << "";
}

void FormTest::exchanges() {
  QFETCH(QString, button);
  QFETCH(QStringList, disabled);
  QFETCH(QString, clickedMeanwhile);
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  krt::testing::Emulator sim(KRT01_SIM_PATH,
                             {"--verbose", "--f1", "12.250", "--level-code", "60", "--label",
                              "DEMO", "--battery", "87", "--number", "3"},
                             dir.path() + "/sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));

  // A field still being edited is normalised before the exchange reads it.
  form_->MaskE_MHz_F2->setFocus();
  form_->MaskE_MHz_F2->SetMaskedText("75,000");
  form_->MaskE_MHz_F5->SetMaskedText(" 0,000");
  QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton);
  QCOMPARE(form_->MaskE_MHz_F2->displayText(), QString("65,000"));

  QStringList expected_on = kAllControls;
  for (const QString& name : disabled) expected_on.removeAll(name);
  QCOMPARE(EnabledControls(*form_), expected_on);
  // The battery display changes only when a Check ends, not at its start.
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString("100%"));
  // The disabled button does not pass the focus on to a port item, whose arrow keys would
  // change the port; it gets the focus back at the end unless the user put it elsewhere.
  QCOMPARE(QApplication::focusWidget(), nullptr);
  QWidget* focus_after = Control(button);
  // A click on a field during the exchange moves the focus there, and the end of the exchange must
  // leave it where the user put it.
  if (!clickedMeanwhile.isEmpty()) {
    focus_after = Edit(clickedMeanwhile);
    QTest::mouseClick(focus_after, Qt::LeftButton);
  }

  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  QCOMPARE(EnabledControls(*form_), kAllControls);
  // After the exchange the port is closed and no notifier or timer is left to wake the window.
  QVERIFY(!form_->Exchange().PortOpen());
  QCOMPARE(LiveWakeSources(*form_), QStringList());
  QCOMPARE(QApplication::focusWidget(), focus_after);

  if (button == "Button_Get") {
    QCOMPARE(form_->MaskE_MHz_F1->displayText(), QString("12,250"));
    // F2's edited 65,000 is replaced by the device's own value, since a Check overwrites the
    // fields.
    QCOMPARE(form_->MaskE_MHz_F2->displayText(), QString(" 5,000"));
    QCOMPARE(form_->MaskE_Pwr_0->displayText(),
             QString::fromStdString(krt::FormatLevel(krt::CodeToLevel(60))));
    QCOMPARE(form_->MaskE_TRKText->text(), QString("DEMO") + QString(12, ' '));
    QCOMPARE(form_->MaskE_GenNum->displayText(), QString("3"));
    QCOMPARE(form_->StaticTxt_AccCharge->text(), QString(" 87%"));
  } else {
    // The emulator logs what it received: a Set carries F2's clamped 65,000, and a number Set
    // carries the sync raised from 0 to 4,875.
    const std::string line = button == "Button_Send" ? "set F2 65,000" : "set sync  4,875";
    QTRY_VERIFY_WITH_TIMEOUT(sim.Log().find(line) != std::string::npos, 5000);
  }
  // Stopping the emulator and checking for a clean exit with status 0 shows that the exchange left
  // it in a good state.
  const int status = sim.Stop();
  QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void FormTest::wakesAloneCarryACheck_data() {
  QTest::addColumn<QStringList>("faults");
  QTest::addColumn<int>("replyBytes");  // what the emulator sends before it stops
  // The emulator sends the whole reply of 96 bytes, or hangs up after 40.
  QTest::newRow("whole reply") << QStringList{} << 96;
  QTest::newRow("hang-up mid-reply") << QStringList{"--hangup", "40"} << 40;
}

// With the timer stopped right after the click no tick ever comes: only the port's descriptor
// can carry the exchange through the write, every paced reply byte, and the end.
void FormTest::wakesAloneCarryACheck() {
  QFETCH(QStringList, faults);
  QFETCH(int, replyBytes);
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  std::vector<std::string> args = {"--pace", "--f1", "12.250", "--battery", "87"};
  for (const QString& f : faults) args.push_back(f.toStdString());
  krt::testing::Emulator sim(KRT01_SIM_PATH, args, dir.path() + "/sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  // The port watch is found by type; its Wakes() count bounds the checks below.
  const auto* watch = form_->findChild<krt::PortWatch*>();
  QVERIFY(watch);
  int ticks = 0;
  connect(form_->Timer1, &QTimer::timeout, [&ticks] { ++ticks; });
  // Opening the trace view lets the test check that it follows the wakes.
  form_->ToggleTrace();
  auto* view = form_->TraceWindow()->findChild<QPlainTextEdit*>();
  QVERIFY(view);

  // click() runs the handler and returns without an event loop pass, so no tick can come
  // before the stop.
  form_->Button_Get->click();
  QVERIFY(form_->Timer1->isActive());
  form_->Timer1->stop();
  QVERIFY(form_->Exchange().Busy());

  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  // Zero ticks shows the whole exchange ran on descriptor wakes alone.
  QCOMPARE(ticks, 0);
  QVERIFY(!form_->Exchange().PortOpen());
  QCOMPARE(EnabledControls(*form_), kAllControls);
  QCOMPARE(LiveWakeSources(*form_), QStringList());
  // One wake for the write, then at most one per reply byte and the idle wakes before a rest:
  // a watch that spun would wake thousands of times.
  QVERIFY(watch->Wakes() >= 2);
  // For the whole reply the bound is 1 + 96 + kIdleWakesToRest; after the hang-up it is 1 + 40 +
  // kIdleWakesToRest.
  QVERIFY2(watch->Wakes() <= 1ul + replyBytes + PortWatch::kIdleWakesToRest,
           qPrintable(QString::number(watch->Wakes())));
  // The trace view followed the wakes as it follows ticks, up to the port's closing.
  const QString closed = Decode(krt::msg::kPortClosed).mid(8).trimmed();
  QVERIFY(view->toPlainText().trimmed().endsWith(closed));
  // The battery answer ends the reply.
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString(replyBytes == 96 ? " 87%" : "100%"));
  QCOMPARE(form_->MaskE_MHz_F1->displayText(), QString("12,250"));
}

// The number Set clicked during a Check is kept and starts as the Check ends, inside the same
// step, on a port closed and opened again, most likely under the same descriptor number.
void FormTest::keptRequestIsWatchedOnTheReopenedPort() {
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--pace", "--verbose", "--battery", "87"},
                             dir.path() + "/sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  int ticks = 0;
  connect(form_->Timer1, &QTimer::timeout, [&ticks] { ++ticks; });

  form_->Button_Get->click();
  // Clicked while the Check is still writing its query; the state check below shows that the Check
  // has not yet moved on.
  form_->Button_SetGNum->click();
  form_->Timer1->stop();
  QCOMPARE(form_->Exchange().State(), krt::ExchangeState::kQueryWrite);

  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  QCOMPARE(ticks, 0);
  // The Check completed first, and only then did the kept number Set reach the emulator.
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString(" 87%"));
  QTRY_VERIFY_WITH_TIMEOUT(sim.Log().find("set sync") != std::string::npos, 5000);
  QVERIFY(!form_->Exchange().PortOpen());
  QCOMPARE(EnabledControls(*form_), kAllControls);
  QCOMPARE(LiveWakeSources(*form_), QStringList());
}

void FormTest::layoutFits_data() {
  QTest::addColumn<double>("fontScale");
  QTest::newRow("default font") << 1.0;
  QTest::newRow("font 1.5 times") << 1.5;
}

void FormTest::layoutFits() {
  QFETCH(double, fontScale);
  const QFont saved = QApplication::font();
  QFont big = saved;
  big.setPointSizeF(saved.pointSizeF() * fontScale);
  // The larger font is applied only while the form is built, then restored so later tests see the
  // usual font; the form keeps the scale it chose.
  QApplication::setFont(big);
  TForm1 form;
  QApplication::setFont(saved);

  const double f = form.ScaleFactor();
  QVERIFY(f >= 1.0);
  // The design size of 240 by 290 times the scale factor, rounded; for instance a factor of 1.5
  // gives 360 by 435.
  QCOMPARE(form.size(), QSize(int(std::lround(240 * f)), int(std::lround(290 * f))));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  QCOMPARE(form.minimumSize(), form.maximumSize());

  for (QLabel* label : form.findChildren<QLabel*>()) {
    const QFontMetrics fm(label->font());
    // The battery label is measured with " 100%", the widest text it can show.
    const QString widest = label == form.StaticTxt_AccCharge ? " 100%" : label->text();
    QVERIFY2(fm.horizontalAdvance(widest) <= label->contentsRect().width(), qPrintable(widest));
    QVERIFY2(fm.height() <= label->contentsRect().height(), qPrintable(widest));
  }
  for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
    const QFontMetrics fm(b->font());
    int needed = fm.horizontalAdvance(b->text());
    if (qobject_cast<QRadioButton*>(b)) {
      // A radio button also needs room for its indicator and the gap before its text.
      needed += b->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                b->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    }
    QVERIFY2(needed <= b->width(), qPrintable(b->text()));
    QVERIFY2(fm.height() <= b->height(), qPrintable(b->text()));
  }
  for (QGroupBox* g : form.findChildren<QGroupBox*>()) {
    const QFontMetrics fm(g->font());
    QVERIFY(fm.horizontalAdvance(g->title()) < g->width());
    for (QWidget* item : g->findChildren<QRadioButton*>()) {
      QVERIFY2(item->y() >= fm.height(), qPrintable(g->title()));  // below the title
      QVERIFY(item->geometry().bottom() < g->height());
    }
  }
  // Sixteen W's make the label take its fixed-pitch face and give it its widest text.
  form.MaskE_TRKText->SetMaskedText(std::string(16, 'W'));  // in its own face from now on
  const std::pair<MaskEdit*, QString> edits[] = {
      {form.MaskE_MHz_F1, "00,000"},
      {form.MaskE_MHz_F5, "00,000"},
      {form.MaskE_Pwr_0, "000,0"},
      {form.MaskE_GenNum, "0"},
      {form.MaskE_TRKText, QString(16, 'W')},
  };
  for (const auto& [edit, widest] : edits) {
    QVERIFY(edit->font().bold());
    const QFontMetrics fm(edit->font());
    // The frame and QLineEdit's own 2-pixel margins come off the width.
    const int inner = edit->width() - 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    QVERIFY2(fm.horizontalAdvance(widest) + 4 <= inner, qPrintable(edit->objectName()));
    QVERIFY2(fm.height() <= edit->height() - 2, qPrintable(edit->objectName()));
  }
  const QFontMetrics fixed(form.MaskE_TRKText->font());
  // Equal widths for 'i' and 'W' show that the label's face is fixed-pitch.
  QCOMPARE(fixed.horizontalAdvance('i'), fixed.horizontalAdvance('W'));
}

// The label field starts as blanks in the other fields' face, and takes its fixed-pitch face
// for the first character it shows or the first focus, whichever comes first.
void FormTest::labelFaceWhenUsed() {
  const QFont fixed = krt::layout::LabelEditFont();
  const QFont edit = krt::layout::EditFont();
  QVERIFY(fixed != edit);
  MaskEdit* label = form_->MaskE_TRKText;
  QCOMPARE(label->font(), edit);

  // All blanks show no character, so the field keeps the common face.
  label->SetMaskedText(std::string(16, ' '));
  QCOMPARE(label->font(), edit);
  label->SetMaskedText("KRT             ");
  QCOMPARE(label->font(), fixed);
  label->SetMaskedText(std::string(16, ' '));
  QCOMPARE(label->font(), fixed);  // once taken, kept

  // A new window is needed because the face, once taken, is kept; this lets the test check the
  // focus path on its own.
  form_.reset();
  form_ = krt::testing::ActiveWindow();
  QVERIFY(form_);
  label = form_->MaskE_TRKText;
  QCOMPARE(label->font(), edit);
  label->setFocus(Qt::TabFocusReason);
  QVERIFY(label->hasFocus());
  QCOMPARE(label->font(), fixed);
  QCOMPARE(label->displayText(), QString(16, ' '));
}

QTEST_MAIN(FormTest)
#include "form_test.moc"
