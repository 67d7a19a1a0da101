// The notice at a command's button after an exchange, headless, against the emulator.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRect>
#include <QtTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link/sequencer.h"
#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "ui/main.h"
#include "ui/notice.h"

using krt::TForm1;

namespace {

// Every control of the window by name, with its place.
QMap<QString, QRect> Geometries(const TForm1& form) {
  // Keyed by object name, so controls that share a name, including the empty one, keep only the
  // last geometry found; comparing two such maps still shows whether any named control moved or
  // resized.
  QMap<QString, QRect> places;
  for (const QWidget* w : form.findChildren<QWidget*>()) places[w->objectName()] = w->geometry();
  return places;
}

// The controls that take the focus and that `popup` lies over.
QStringList Covered(const TForm1& form, const QWidget& popup) {
  QStringList covered;
  for (const QWidget* w : form.findChildren<QWidget*>()) {
    // Controls that cannot take the focus are skipped, since covering them loses no click worth
    // checking; windows, the popup among them, are skipped too, so the popup never counts itself.
    if (w->focusPolicy() == Qt::NoFocus || w->isWindow()) continue;
    // Each control's rectangle is mapped to screen coordinates, while the popup's geometry is
    // already on the screen because it is a top-level window.
    if (QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersects(popup.geometry())) {
      covered << w->objectName();
    }
  }
  return covered;
}

// Standard error goes to a file while it lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(std::string path) : path_(std::move(path)) {
    // Flushing first sends anything still buffered to the old target rather than into the file.
    std::fflush(stderr);
    // Keeps a duplicate of the original standard error so the destructor can put it back.
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    // After dup2 the standard error descriptor holds the file open on its own, so this copy is
    // closed.
    close(fd);
  }
  ~StandardErrorToFile() {
    // Flushed before the descriptor is swapped back, so output written while redirected lands in
    // the file, not in the restored stream.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;

  std::string Text() const {
    // Flushing makes the file hold everything written so far before it is read back.
    std::fflush(stderr);
    return krt::testing::ReadText(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace

class NoticeTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Each test function gets a fresh active window, and cleanup destroys it, so no notice or
    // field value carries over between rows.
    form_ = krt::testing::ActiveWindow();
    QVERIFY(form_);
  }
  void cleanup() { form_.reset(); }

  void afterCheck_data();
  void afterCheck();
  void clearOfControls_data();
  void clearOfControls();
  void goes_data();
  void goes();
  void texts_data();
  void texts();
  void portReason_data();
  void portReason();
  void staysWhileHovered();

 private:
  std::unique_ptr<TForm1> form_;
};

void NoticeTest::afterCheck_data() {
  QTest::addColumn<QStringList>("faults");
  QTest::addColumn<QString>("expected");  // "%1" stands for the emulator's pty
  QTest::newRow("full answer") << QStringList{} << "";
  QTest::newRow("no answer") << QStringList{"--no-answer"} << "No answer from the generator";
  QTest::newRow("bad checksum") << QStringList{"--bad-crc", "3"}
                                << "Answer incomplete: F3 rejected, bad checksum; label, number "
                                   "and battery not read";
  QTest::newRow("battery missing")
      << QStringList{"--missing", "7"} << "Answer incomplete: battery not read";
  // Paced, so that the 40 bytes are read before the line drops.
  QTest::newRow("line hung up") << QStringList{"--pace", "--hangup", "40"}
                                << "I/O failure: %1: the line hung up\n"
                                   "Answer incomplete: F4, sync, label, number and battery not "
                                   "read";
}

void NoticeTest::afterCheck() {
  QFETCH(QStringList, faults);
  QFETCH(QString, expected);
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  // These are the values the emulator answers with; each row's fault options are appended after
  // them.
  std::vector<std::string> args = {"--f1", "12.250", "--battery", "87"};
  for (const QString& f : faults) args.push_back(f.toStdString());
  krt::testing::Emulator sim(KRT01_SIM_PATH, args, dir / "sim.log");
  QVERIFY(!sim.path().empty());
  // The window opens COM1 through this variable, so the Check talks to the emulator's pty.
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  // The pty's path is known only once the emulator runs, so the placeholder is filled in here.
  expected.replace("%1", QString::fromStdString(sim.path()));

  // Something other than what the generator holds is typed into F2, so the outcome shows whether
  // the answer replaced it.
  form_->MaskE_MHz_F2->SetMaskedText("33,125");
  const QMap<QString, QRect> places = Geometries(*form_);
  const QSize size = form_->size();
  QTest::mouseClick(form_->Button_Get, Qt::LeftButton);
  // Waits up to 5000 ms for the exchange to end, since the notice is judged only after it.
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);

  krt::Notice& notice = form_->OutcomeNotice();
  if (expected.isEmpty()) {
    QVERIFY(!notice.Visible());
    // With no fault the answer overwrote the typed 33,125, and no notice is shown.
    QCOMPARE(form_->MaskE_MHz_F2->displayText(), QString(" 5,000"));
    return;
  }
  QVERIFY(notice.Visible());
  QCOMPARE(notice.Text(), expected);
  // Its own window just below the Check button: the focus stays on the button, the window
  // stays active, and nothing in it moved.
  QWidget* popup = notice.Popup();
  QVERIFY(popup->isWindow());
  const QRect button(form_->Button_Get->mapToGlobal(QPoint(0, 0)), form_->Button_Get->size());
  QCOMPARE(popup->geometry().left(), button.left());
  QVERIFY(popup->geometry().top() > button.bottom());
  // The top must fall in a band one button high below the button; for a button at y 100 to 124,
  // height 25, the popup's top lies between 125 and 148.
  QVERIFY(popup->geometry().top() < button.bottom() + button.height());
  // It hides no control: a click on it would be lost.
  QCOMPARE(Covered(*form_, *popup), QStringList());
  QCOMPARE(QApplication::focusWidget(), form_->Button_Get);
  QCOMPARE(QApplication::activeWindow(), form_.get());
  QCOMPARE(Geometries(*form_), places);
  QCOMPARE(form_->size(), size);
  // What was not answered keeps what it had; the trace holds the whole exchange.
  if (faults.first() == "--no-answer") {
    QCOMPARE(form_->MaskE_MHz_F2->displayText(), QString("33,125"));
    QCOMPARE(form_->MaskE_MHz_F1->displayText(), QString(" 5,000"));
  }
  QVERIFY(form_->TraceFileText().find("Закрыт порт") != std::string::npos);

  // After 100 ms the default duration has not hidden it; the click on a caption then does.
  QTest::qWait(100);
  QVERIFY(notice.Visible());
  QTest::mouseClick(form_->StaticTxt_AccCharge, Qt::LeftButton);
  QVERIFY(!notice.Visible());
}

void NoticeTest::clearOfControls_data() {
  QTest::addColumn<QString>("anchor");
  QTest::addColumn<QString>("text");
  const QString longest =
      "I/O failure: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0: the line "
      "hung up\nAnswer incomplete: F1 rejected, bad checksum; F2, F3, F4, sync, label, number "
      "and battery not read";
  for (const char* button : {"Button_Get", "Button_Send", "Button_SetGNum"}) {
    QTest::newRow(qPrintable(QString(button) + ", short")) << button << "No answer";
    QTest::newRow(qPrintable(QString(button) + ", long")) << button << longest;
  }
}

void NoticeTest::clearOfControls() {
  QFETCH(QString, anchor);
  QFETCH(QString, text);
  const QWidget* button = form_->findChild<QWidget*>(anchor);
  krt::Notice& notice = form_->OutcomeNotice();
  notice.Show(text, *button);
  QVERIFY(notice.Visible());
  const QRect shown = notice.Popup()->geometry();
  // The left edge matches the anchor button's on the screen, whichever of the three buttons and
  // however long the text.
  QCOMPARE(shown.left(), button->mapToGlobal(QPoint(0, 0)).x());
  QVERIFY(shown.top() > button->mapToGlobal(QPoint(0, button->height())).y());
  QVERIFY(shown.width() >= button->width());
  // The popup may be wider than its button but must not run past the window's right edge, so a
  // long text has to wrap or be cut.
  QVERIFY(shown.right() <= form_->mapToGlobal(QPoint(form_->width(), 0)).x());
  QCOMPARE(Covered(*form_, *notice.Popup()), QStringList());
}

void NoticeTest::goes_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("click on a caption") << "caption";
  QTest::newRow("click on a field") << "field";
  QTest::newRow("click on a mode item") << "item";
  QTest::newRow("its time is up") << "time";
  QTest::newRow("the window moves") << "move";
  QTest::newRow("the window is minimised") << "minimise";
  QTest::newRow("the next exchange starts") << "start";
}

void NoticeTest::goes() {
  QFETCH(QString, how);
  krt::Notice& notice = form_->OutcomeNotice();
  using std::chrono::milliseconds;
  // Only the time row shortens the notice's life to 30 ms; every other row keeps the default and
  // relies on its own event.
  notice.SetDuration(how == "time" ? milliseconds(30) : krt::Notice::kDefaultDuration);
  notice.Show("No answer from the generator", *form_->Button_Get);
  QVERIFY(notice.Visible());
  // Showing the notice moves neither the focus, still on the F1 field, nor the active window.
  QCOMPARE(QApplication::focusWidget(), form_->MaskE_MHz_F1);
  QCOMPARE(QApplication::activeWindow(), form_.get());

  if (how == "caption") {
    QTest::mouseClick(form_->findChild<QWidget*>("StaticText7"), Qt::LeftButton);
  } else if (how == "field") {
    QTest::mouseClick(form_->MaskE_MHz_F3, Qt::LeftButton);
    // The click is the user's: it also reached the field.
    QCOMPARE(QApplication::focusWidget(), form_->MaskE_MHz_F3);
  } else if (how == "item") {
    auto* item = form_->findChild<QWidget*>("RadioGroup_Mode_1");
    // The click lands 8 pixels from the item's left edge at half its height, for a 20 pixel item
    // at (8, 10), not at its centre.
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, item->height() / 2));
    QCOMPARE(form_->ModeIndex(), 1);
  } else if (how == "move") {
    form_->move(form_->pos() + QPoint(20, 20));
  } else if (how == "minimise") {
    form_->showMinimized();
  } else if (how == "start") {
    // Started from the keyboard, with no click of its own, against a generator that answers.
    krt::testing::TempDir dir;
    krt::testing::Emulator sim(KRT01_SIM_PATH, {}, dir / "sim.log");
    QVERIFY(!sim.path().empty());
    qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
    form_->Button_Get->setFocus();
    QTest::keyClick(form_->Button_Get, Qt::Key_Space);
    // The key press alone starts the exchange, and the notice is already gone while it runs, so
    // the start hides it, not the end.
    QVERIFY(form_->Exchange().Busy());
    QVERIFY(!notice.Visible());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  }
  QTRY_VERIFY_WITH_TIMEOUT(!notice.Visible(), 3000);
}

void NoticeTest::texts_data() {
  QTest::addColumn<int>("command");
  QTest::addColumn<bool>("portError");
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("expected");
  // Commands go into the table as ints, so they are cast here and cast back in texts().
  const int query = int(krt::Command::kQuery), settings = int(krt::Command::kSettings),
            number = int(krt::Command::kNumber);
  // The window shows the reason line it reported instead (portReason).
  QTest::newRow("Check, port not opened") << query << true << ""
                                          << "";
  QTest::newRow("Set, write failed") << settings << false << "/dev/ttyUSB0: the line hung up"
                                     << "I/O failure: /dev/ttyUSB0: the line hung up";
  // The reply to a write is not read for its contents.
  QTest::newRow("number Set, nothing back") << number << false << ""
                                            << "";
}

void NoticeTest::texts() {
  QFETCH(int, command);
  QFETCH(bool, portError);
  QFETCH(QString, failure);
  QFETCH(QString, expected);
  krt::ExchangeResult result;
  result.command = static_cast<krt::Command>(command);
  result.port_name = "COM1";
  // Only the port-error row sets a port error, default built.
  if (portError) result.port_error = krt::PortError{};
  result.failure = failure.toStdString();
  // Only a Check carries answers; writes leave them unset, as the reply to a write is not read.
  if (result.command == krt::Command::kQuery) result.answers = krt::AnswerOutcome{};
  QCOMPARE(QString::fromStdString(krt::NoticeText(result)), expected);
}

void NoticeTest::portReason_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("pathLength");  // of the missing device's name
  QTest::addColumn<bool>("shortened");
  QTest::newRow("Check") << "Button_Get" << 8 << false;
  QTest::newRow("Set") << "Button_Send" << 8 << false;
  QTest::newRow("number Set") << "Button_SetGNum" << 8 << false;
  QTest::newRow("Check, a long path") << "Button_Get" << 100 << true;
  // At the window's right edge its notice is narrowest.
  QTest::newRow("number Set, a long path") << "Button_SetGNum" << 100 << true;
}

// Once the port box is dismissed, the notice at the clicked button gives the line standard
// error got, shortened to fit, with the whole line in its tool tip.
void NoticeTest::portReason() {
  QFETCH(QString, button);
  QFETCH(int, pathLength);
  QFETCH(bool, shortened);
  krt::testing::TempDir dir;
  // A name of pathLength letters inside the fresh temporary folder, which does not exist, so
  // opening the port fails.
  const QString missing = QString::fromStdString(dir / std::string(pathLength, 'x'));
  qputenv("KRT01_COM1", missing.toUtf8());
  auto* clicked = form_->findChild<QPushButton*>(button);
  // Closes the port error box when it appears and counts it, so the click does not block the test.
  krt::testing::ModalCloser closer;
  std::string said;
  {
    // Scoped so standard error is given back before any check below can report to it.
    StandardErrorToFile err(dir / "stderr");
    QTest::mouseClick(clicked, Qt::LeftButton);
    said = err.Text();
  }
  QCOMPARE(closer.seen, 1);
  // "ui_notice_tests: COM1 (/tmp/...): missing: ...", the program's name left out.
  QVERIFY(said.size() > 1 && said.back() == '\n');
  // The text after the first ": ", the program's name, with the final newline chopped; "prog: COM1
  // (/tmp/a/xx): ..." gives "COM1 (/tmp/a/xx): ...".
  const QString line = QString::fromStdString(said.substr(said.find(": ") + 2)).chopped(1);
  // Only the first 40 characters of the path are checked.
  QVERIFY2(line.startsWith("COM1 (" + missing.left(40)), qPrintable(line));

  krt::Notice& notice = form_->OutcomeNotice();
  QVERIFY(notice.Visible());
  QWidget* popup = notice.Popup();
  QCOMPARE(popup->geometry().left(), clicked->mapToGlobal(QPoint(0, 0)).x());
  QVERIFY(popup->geometry().top() > clicked->mapToGlobal(QPoint(0, clicked->height())).y());
  QVERIFY(popup->geometry().right() <= form_->mapToGlobal(QPoint(form_->width(), 0)).x());
  const QStringList lines = notice.Text().split('\n');
  QVERIFY(lines.size() <= krt::Notice::kShortenedLines);
  const QFontMetrics fm(popup->font());
  for (const QString& shown : lines) {
    // Every shown line must fit in the popup's contents width in its own font.
    QVERIFY2(fm.horizontalAdvance(shown) <= popup->contentsRect().width(), qPrintable(shown));
  }
  // Joined with no separator, so wrapped pieces rebuild the one reason line; when shortened, the
  // trailing ellipsis is removed and the rest must be a prefix of that line.
  QString joined = lines.join(QString());
  if (shortened) {
    QVERIFY(joined.endsWith(QChar(0x2026)));
    joined.chop(1);
    QVERIFY2(line.startsWith(joined), qPrintable(joined));
  } else {
    QCOMPARE(joined, line);
  }

  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), popup->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(popup, &help);
  // A tool tip appears only when the text was shortened, and it then holds the whole line.
  QCOMPARE(krt::testing::ShownToolTip(), shortened ? line : QString());
  QToolTip::hideText();
}

void NoticeTest::staysWhileHovered() {
  krt::Notice& notice = form_->OutcomeNotice();
  // 30 ms is short enough that only the hover can keep the notice up through the 150 ms wait.
  notice.SetDuration(std::chrono::milliseconds(30));
  notice.Show("No answer from the generator", *form_->Button_Get);
  QEvent enter(QEvent::Enter);
  // An Enter event sent straight to the popup stands in for the pointer resting on it.
  QApplication::sendEvent(notice.Popup(), &enter);
  QTest::qWait(150);
  QVERIFY(notice.Visible());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(notice.Popup(), &leave);
  // Once the pointer leaves, the notice goes on its own within the bound.
  QTRY_VERIFY_WITH_TIMEOUT(!notice.Visible(), 3000);
}

QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
