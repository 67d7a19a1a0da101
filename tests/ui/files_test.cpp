// The window's context menu: settings files saved and loaded, the trace saved; headless.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_file.h"
#include "tests/support/emulator.h"
#include "tests/support/fifo.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "ui/main.h"
#include "ui/menu_actions.h"

using krt::MenuActions;
using krt::TForm1;
using krt::testing::ModalCloser;
using krt::testing::WriteText;

namespace {

// What the user sees of the settings: the eight fields in kind order, the selected mode and
// the battery display.
QStringList Shown(const TForm1& form) {
  // Builds the list in the same order as kStart and the `set` lists in the tests, so one QCOMPARE
  // checks all ten visible values at once.
  QStringList shown;
  for (const krt::MaskEdit* e :
       {form.MaskE_MHz_F1, form.MaskE_MHz_F2, form.MaskE_MHz_F3, form.MaskE_MHz_F4,
        form.MaskE_Pwr_0, form.MaskE_TRKText, form.MaskE_GenNum, form.MaskE_MHz_F5}) {
    shown << e->displayText();
  }
  // Appends the checked mode's index (-1 when none) and the battery label's text, which makes ten
  // entries: eight fields, then mode, then battery.
  return shown << QString::number(form.ModeIndex()) << form.StaticTxt_AccCharge->text();
}

// What an untouched window shows, in Shown's order. The label field is sixteen blanks, the mode is
// 0 and the battery reads "100%". Decimal commas are written as the fields display them.
const QStringList kStart = {" 5,000",         " 5,000", " 5,000", " 5,000", " 99,9",
                            QString(16, ' '), "1",      " 4,875", "0",      "100%"};

// Falls back to a default Settings when the file cannot be read or parsed. A missing or refused
// file then compares unequal to any filled-in expectation instead of stopping the test on a null
// value.
krt::config::Settings ReadSettings(const std::string& path) {
  const auto text = krt::config::ReadFileBounded(path);
  if (!text) return {};
  const auto settings = krt::config::ParseSettingsFile(*text.value);
  return settings ? *settings.value : krt::config::Settings{};
}

}  // namespace

// Every test function gets a fresh window whose file picker is a lambda. The lambda records each
// request and its parent widget, then answers with next_; an empty next_ acts as a cancelled
// dialog.
class FilesTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Drops any port path an earlier test set in this process. Only tests that start an emulator
    // map COM1 to it.
    qunsetenv("KRT01_COM1");
    // The two timestamps bracket the window's construction; saveTrace checks that the start time
    // written in the trace file falls between them.
    created_after_ = QDateTime::currentDateTime();
    form_ = std::make_unique<TForm1>();
    created_before_ = QDateTime::currentDateTime();
    // Replaces the real dialog, so no modal file picker ever opens in these headless tests.
    form_->Menu().SetFilePicker([this](QWidget* parent, const MenuActions::FileRequest& r) {
      asked_.push_back(r);
      parents_.push_back(parent);
      return next_;
    });
    // The shortcuts Ctrl+S and Ctrl+O only reach an active window, so the test waits for
    // activation before going on.
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // dir_ is a member, so one temporary folder serves every test function. Files are written
    // under fixed names and may be overwritten by later tests.
    QVERIFY(!dir_.path().empty());
  }
  void cleanup() {
    // The request lists are cleared as well, so counts such as asked_.size() == 1 start from zero
    // in each test.
    form_.reset();
    asked_.clear();
    parents_.clear();
  }

  void menu();
  void saveAndLoad();
  void loadLeavesUnknownValues_data();
  void loadLeavesUnknownValues();
  void refusedFiles_data();
  void refusedFiles();
  void batteryOnceRead();
  void saveProblems();
  void noLoadDuringCheck();
  void saveTrace();
  void traceFileText_data();
  void traceFileText();

 private:
  // Ctrl and `key`, as the user types it into the window, active again after a box.
  void Press(int key) {
    // A message box closed by ModalCloser can leave another window active. Without reactivation
    // the shortcut would never fire.
    if (!form_->isActiveWindow()) {
      form_->activateWindow();
      if (!QTest::qWaitForWindowActive(form_.get())) qWarning("the window did not come back");
    }
    // Sends the key to whatever has the focus, as a typing user would, so the shortcut is resolved
    // from that widget. The window itself is the target only when nothing is focused.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form_.get();
    QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::ControlModifier);
  }

  std::unique_ptr<TForm1> form_;
  krt::testing::TempDir dir_;
  QString next_;  // what the picker answers
  std::vector<MenuActions::FileRequest> asked_;
  std::vector<QWidget*> parents_;
  QDateTime created_after_, created_before_;
};

// Checks the window's actions in order, with their shortcuts, then checks that the context menu
// shows those same actions.
void FilesTest::menu() {
  QStringList texts, keys;
  for (const QAction* a : form_->actions()) {
    texts << a->text();
    keys << a->shortcut().toString();
  }
  QCOMPARE(texts,
           (QStringList{"Save settings…", "Load settings…", "Trace", "Save trace…", "Diagnose…"}));
  QCOMPARE(keys, (QStringList{"Ctrl+S", "Ctrl+O", "F12", "", ""}));

  // A right click on a caption opens the menu; it holds the same five.
  QStringList shown;
  // The context menu's exec() blocks inside sendEvent. This zero-delay timer runs inside the
  // popup's own event loop: it reads the entries and closes the popup so sendEvent can return. If
  // no popup is open, `shown` stays empty and the comparison fails.
  QTimer::singleShot(0, [&shown] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    for (const QAction* a : popup->actions()) shown << a->text();
    popup->close();
  });
  auto* caption = form_->findChild<QLabel*>("StaticText1");
  const QPoint at(3, 3);
  // A mouse-kind context event at (3, 3) inside the caption StaticText1, with the matching global
  // position.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, caption->mapToGlobal(at));
  QApplication::sendEvent(caption, &event);
  QCOMPARE(shown, texts);
}

void FilesTest::saveAndLoad() {
  // Closes any modal box and counts them; the check at the end of the test that seen is 0 shows
  // that no box appeared during save or load.
  ModalCloser closer;
  const QStringList set = {"12,250",           " 0,000", "65,000", " 5,125", "100,7",
                           "BENCH 3         ", "3",      "10,125", "2",      "100%"};
  krt::MaskEdit* fields[] = {form_->MaskE_MHz_F1, form_->MaskE_MHz_F2, form_->MaskE_MHz_F3,
                             form_->MaskE_MHz_F4, form_->MaskE_Pwr_0,  form_->MaskE_TRKText,
                             form_->MaskE_GenNum, form_->MaskE_MHz_F5};
  // Loops over the eight fields; the ninth and tenth entries of `set` are the mode and the
  // battery, set or left apart.
  for (int i = 0; i < 8; ++i) fields[i]->SetMaskedText(set[i].toStdString());
  form_->SetModeIndex(2);
  QCOMPARE(Shown(*form_), set);

  const std::string file = dir_ / "bench.json";
  next_ = QString::fromStdString(file);
  Press(Qt::Key_S);  // the focus is in F1
  QCOMPARE(asked_.size(), std::size_t(1));
  QCOMPARE(asked_[0].purpose, MenuActions::Purpose::kSaveSettings);
  QVERIFY(asked_[0].suggested.endsWith(".json"));
  QCOMPARE(parents_[0], form_.get());
  // The file holds frequencies as counts of 125 kHz, as these values bear out: 12,250 gives 98,
  // 65,000 gives 520, 5,125 gives 41 and the sync 10,125 gives 81. The level 100,7 is stored as
  // 1007 tenths.
  krt::config::Settings expected;
  expected.frequency = {98, 0, 520, 41};
  expected.level = 1007;
  expected.mode = 2;
  expected.label = "BENCH 3";
  expected.number = 3;
  expected.sync = 81;
  QVERIFY(ReadSettings(file) == expected);  // battery: no Check has read it

  // Cancelling writes nothing.
  next_.clear();
  // The file is deleted before the cancelled save, so its absence afterwards shows that the cancel
  // wrote nothing.
  std::filesystem::remove(file);
  Press(Qt::Key_S);
  QVERIFY(!std::filesystem::exists(file));
  next_ = QString::fromStdString(file);
  // Writes the file again, since the load below needs it.
  Press(Qt::Key_S);

  for (int i = 0; i < 8; ++i) fields[i]->SetMaskedText(kStart[i].toStdString());
  form_->SetModeIndex(0);
  QCOMPARE(Shown(*form_), kStart);
  // Snapshot of the trace; equality after the load shows that loading never touched the port.
  const std::string trace = form_->TraceFileText();
  Press(Qt::Key_O);
  QCOMPARE(asked_.back().purpose, MenuActions::Purpose::kLoadSettings);
  // The label comes back as typed into an emptied field: the file keeps no trailing blanks.
  QStringList loaded = set;
  loaded[5] = "BENCH 3";
  QCOMPARE(Shown(*form_), loaded);
  // Nothing was sent: no exchange ran or waits.
  QVERIFY(!form_->Exchange().Busy());
  QCOMPARE(form_->TraceFileText(), trace);
  QCOMPARE(closer.seen, 0);
}

// Rows show that a null or absent key leaves its field as it was and that a battery value in the
// file is never shown (row one keeps "100%"). "continuous" selects mode 1. An empty label loads as
// an empty field rather than sixteen blanks.
void FilesTest::loadLeavesUnknownValues_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QStringList>("expected");
  QStringList f1_label = kStart;
  f1_label[0] = "12,250";
  f1_label[5] = "DEMO";  // as typed into an emptied field
  QTest::newRow("nulls and a battery") << R"({"format": 1, "f1": 12.25, "f2": null,
      "level": null, "mode": null, "label": "DEMO", "number": null, "battery": 50})"
                                       << f1_label;
  QStringList mode = kStart;
  mode[8] = "1";
  QTest::newRow("only the mode") << R"({"mode": "continuous"})" << mode;
  QTest::newRow("empty object") << "{}" << kStart;
  QStringList edges = kStart;
  edges[3] = " 0,000";
  edges[4] = "118,0";
  edges[5] = "";
  edges[6] = "8";
  edges[7] = " 4,875";
  QTest::newRow("limits") << R"({"f4": 0, "level": 118.0, "label": "", "number": 8,
      "sync": 4.875})" << edges;
}

// Writes each row's JSON, loads it through Ctrl+O, and expects no message box and exactly the
// row's ten visible values.
void FilesTest::loadLeavesUnknownValues() {
  QFETCH(QString, file);
  QFETCH(QStringList, expected);
  ModalCloser closer;
  const std::string path = dir_ / "partial.json";
  WriteText(path, file.toStdString());
  next_ = QString::fromStdString(path);
  Press(Qt::Key_O);
  QCOMPARE(closer.seen, 0);
  QCOMPARE(Shown(*form_), expected);
}

// An empty content means no file is created; an empty name makes the path the temporary folder
// itself.
void FilesTest::refusedFiles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("content");  // empty: no file
  QTest::addColumn<QString>("problem");
  QTest::newRow("missing") << "none.json" << QByteArray() << "No such file or directory";
  QTest::newRow("folder") << "" << QByteArray() << "Is a directory";
  // The file is 70002 bytes, and the brace pair makes it valid JSON, so only the size limit can
  // refuse it.
  QTest::newRow("too large") << "big.json" << QByteArray(70000, ' ') + "{}"
                             << "larger than 65536 bytes";
  QTest::newRow("not JSON") << "cut.json" << QByteArray(R"({"f1": 12.25,)")
                            << "not valid JSON at line 1, column 13";
  QTest::newRow("invalid UTF-8") << "utf8.json" << QByteArray("{\"label\": \"\xff\"}")
                                 << "bytes that are not UTF-8 in a string";
  QTest::newRow("not an object") << "array.json" << QByteArray("[1, 2]")
                                 << "where a JSON object was expected";
  // Keys are case-sensitive: "F1" is refused even though "f1" is known.
  QTest::newRow("unknown key") << "key.json" << QByteArray(R"({"F1": 12.25})") << "F1: unknown key";
  QTest::newRow("wrong type") << "type.json" << QByteArray(R"({"number": 2.0})")
                              << "number: expected a whole number";
  // f2 is valid and comes first, yet the whole file is refused; together with the "No field was
  // changed." check, this shows that nothing is applied piecemeal.
  QTest::newRow("out of range, after a good value")
      << "range.json" << QByteArray(R"({"f2": 12.25, "f1": 75})")
      << "f1: 75 MHz is outside 5 to 65 MHz (0 is off)";
  QTest::newRow("between two levels")
      << "level.json" << QByteArray(R"({"level": 100})")
      << "level: 100 is not one of the generator's levels (the nearest are 99.9 and 100.7)";
  QTest::newRow("label too long") << "label.json" << QByteArray(R"({"label": "ABCDEFGHIJKLMNOPQ"})")
                                  << "label: 17 characters, at most 16";
  QTest::newRow("newer format") << "v2.json" << QByteArray(R"({"format": 2, "f1": 12.25})")
                                << "format: version 2 is newer than this program reads (1)";
  // Opened, a FIFO without a writer would hold the window in open(); it is refused unopened.
  QTest::newRow("FIFO") << "fifo.json" << QByteArray("fifo")
                        << "a named pipe (FIFO), not a regular file";
}

void FilesTest::refusedFiles() {
  QFETCH(QString, name);
  QFETCH(QByteArray, content);
  QFETCH(QString, problem);
  const std::string path = name.isEmpty() ? dir_.path() : dir_ / name.toStdString();
  // Content "fifo": a named pipe, fed if anything opens it (so a window that would wait in
  // open() fails here instead of hanging).
  std::optional<krt::testing::FifoFeeder> fifo;
  if (content == "fifo") {
    fifo.emplace(path, R"({"f1": 12.25})");
    QVERIFY(fifo->made());
  } else if (!content.isEmpty()) {
    WriteText(path, content.toStdString());
  }
  next_ = QString::fromStdString(path);
  // F3 holds a pending value; the refusal must leave even this unconfirmed text as it is.
  form_->MaskE_MHz_F3->SetMaskedText("33,125");  // being typed into
  QStringList before = Shown(*form_);

  ModalCloser closer;
  Press(Qt::Key_O);
  QCOMPARE(closer.seen, 1);
  QCOMPARE(closer.icon, QMessageBox::Warning);
  QCOMPARE(closer.title, QString("Load settings"));
  // The box names the exact path, then the reason on the following lines.
  QVERIFY2(closer.text.startsWith("Cannot load " + next_ + ":\n"), qPrintable(closer.text));
  QVERIFY2(closer.text.contains(problem), qPrintable(closer.text));
  QVERIFY(closer.text.endsWith("No field was changed."));
  QCOMPARE(Shown(*form_), before);
  // A FIFO that was opened would have been fed; opened() staying false shows the refusal came
  // before any open.
  QVERIFY(!fifo || !fifo->opened());
}

void FilesTest::batteryOnceRead() {
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--battery", "87", "--f1", "12.250"},
                             dir_ / "sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  const std::string file = dir_ / "check.json";
  next_ = QString::fromStdString(file);

  Press(Qt::Key_S);
  // Before any Check the battery is unknown, and the displayed "100%" is not saved as a reading.
  // F1 at start is 5,000, which is 40 steps of 125 kHz.
  QCOMPARE(ReadSettings(file).battery, std::nullopt);  // the "100%" at start is no reading
  QCOMPARE(ReadSettings(file).frequency[0], std::optional<uint32_t>(40));

  // The Check reads the emulator's values into the window; the next save then carries battery 87
  // and F1 12,250, or 98 steps.
  QTest::mouseClick(form_->Button_Get, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  QCOMPARE(form_->StaticTxt_AccCharge->text(), QString(" 87%"));
  Press(Qt::Key_S);
  QCOMPARE(ReadSettings(file).battery, std::optional<unsigned>(87));
  QCOMPARE(ReadSettings(file).frequency[0], std::optional<uint32_t>(98));
}

void FilesTest::saveProblems() {
  // A field still being typed into is saved as Set would read it, and the user is told.
  form_->MaskE_MHz_F1->setFocus();
  // 75,000 is above the 65 MHz limit; saving stores it as 65,000 (520 steps) but leaves the
  // field's text untouched, as the check after the block shows.
  form_->MaskE_MHz_F1->SetMaskedText("75,000");
  const std::string file = dir_ / "typed.json";
  next_ = QString::fromStdString(file);
  {
    ModalCloser closer;
    Press(Qt::Key_S);
    QCOMPARE(closer.seen, 1);
    QCOMPARE(closer.title, QString("Save settings"));
    QCOMPARE(closer.icon, QMessageBox::Information);
    QVERIFY2(closer.text.startsWith("Saved " + next_ + ".\n"), qPrintable(closer.text));
    QVERIFY2(closer.text.contains(R"(f1: "75,000" was read as "65,000")"), qPrintable(closer.text));
  }
  QCOMPARE(ReadSettings(file).frequency[0], std::optional<uint32_t>(520));
  QCOMPARE(form_->MaskE_MHz_F1->displayText(), QString("75,000"));

  // A folder that does not exist: the box names the file; nothing is written.
  form_->MaskE_MHz_F1->SetMaskedText("12,250");
  // The same missing-folder target is tried for a settings save and for a trace save; each time
  // one warning box appears and no folder is created.
  for (const bool trace : {false, true}) {
    next_ = QString::fromStdString(dir_ / "no-such-folder/x.json");
    ModalCloser closer;
    if (trace) {
      form_->Menu().SaveTraceAction()->trigger();
    } else {
      Press(Qt::Key_S);
    }
    QCOMPARE(closer.seen, 1);
    QCOMPARE(closer.icon, QMessageBox::Warning);
    QVERIFY2(closer.text.startsWith("Cannot save " + next_ + ":\n"), qPrintable(closer.text));
    QVERIFY(!std::filesystem::exists(dir_ / "no-such-folder"));
  }
}

void FilesTest::noLoadDuringCheck() {
  // A Check disables the fields and will fill them when it ends; a Load then would be lost.
  const std::string path = dir_ / "f1.json";
  WriteText(path, R"({"f1": 12.25})");
  next_ = QString::fromStdString(path);
  // Does what a running Check does to the fields; the Load action goes disabled with them.
  form_->SetFieldsEnabled(false);
  QVERIFY(!form_->Menu().LoadSettingsAction()->isEnabled());
  Press(Qt::Key_O);
  // A direct call is refused too, not only the disabled shortcut: the picker is never asked, and
  // the fields keep kStart.
  form_->Menu().LoadSettings();
  QVERIFY(asked_.empty());
  QCOMPARE(Shown(*form_), kStart);
  form_->SetFieldsEnabled(true);
  Press(Qt::Key_O);
  QCOMPARE(form_->MaskE_MHz_F1->displayText(), QString("12,250"));
}

void FilesTest::saveTrace() {
  // A failed open leaves records, with Russian text.
  qputenv("KRT01_COM1", QByteArray::fromStdString(dir_ / "no-such-tty"));
  {
    ModalCloser closer;
    // The path does not exist, so opening fails and one error box appears; the attempt leaves
    // records in the trace.
    QTest::mouseClick(form_->Button_Get, Qt::LeftButton);
    QCOMPARE(closer.seen, 1);
  }
  // The error box took activation; the trace save below is triggered on the window again.
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));

  const std::string file = dir_ / "trace.txt";
  next_ = QString::fromStdString(file);
  form_->Menu().SaveTraceAction()->trigger();
  QCOMPARE(asked_.back().purpose, MenuActions::Purpose::kSaveTrace);
  // The suggested name ends in krt01-trace-, eight digits, a dash, six digits and .txt.
  QVERIFY2(QRegularExpression(R"(/krt01-trace-\d{8}-\d{6}\.txt$)")
               .match(asked_.back().suggested)
               .hasMatch(),
           qPrintable(asked_.back().suggested));

  QFile saved(next_);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  // A strict UTF-8 decode; hasError() catches any byte that is not UTF-8, such as raw cp1251
  // Russian text.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(bytes);
  QVERIFY(!utf8.hasError());
  const qsizetype end = text.indexOf('\n');
  const QRegularExpressionMatch first =
      QRegularExpression(
          R"(^Trace of krt01-configure; times are milliseconds since the window started at (\S+)$)")
          .match(text.left(end));
  QVERIFY2(first.hasMatch(), qPrintable(text.left(end)));
  const QDateTime started = QDateTime::fromString(first.captured(1), Qt::ISODateWithMs);
  QVERIFY(started.isValid());
  // The start time in the header must lie between the two times taken around construction in
  // init().
  QVERIFY(started.msecsTo(created_after_) <= 0);
  QVERIFY(started.msecsTo(created_before_) >= 0);

  // The rest is the trace as the trace view shows it.
  QTest::keyClick(form_.get(), Qt::Key_F12);
  const auto* view = form_->TraceWindow()->findChild<QPlainTextEdit*>();
  QCOMPARE(text.mid(end + 1), view->toPlainText());
  QVERIFY(text.contains("Закрыт порт"));
}

// offsetSeconds sets a fixed UTC offset for the start time; a nonzero generation adds a line
// saying how many times the trace began again.
void FilesTest::traceFileText_data() {
  QTest::addColumn<int>("offsetSeconds");
  QTest::addColumn<uint>("generation");
  QTest::addColumn<QString>("expected");
  const QString head =
      "Trace of krt01-configure; times are milliseconds since the window started at ";
  QTest::newRow("east of UTC") << 3600 << 0u << head + "2025-01-31T14:03:07.123+01:00\nrecords";
  QTest::newRow("west, half hours")
      << -(5 * 3600 + 1800) << 0u << head + "2025-01-31T14:03:07.123-05:30\nrecords";
  QTest::newRow("UTC, wrapped twice")
      << 0 << 2u
      << head +
             "2025-01-31T14:03:07.123+00:00\nEarlier records are gone: the trace has started "
             "again from its beginning 2 times since.\nrecords";
}

void FilesTest::traceFileText() {
  QFETCH(int, offsetSeconds);
  QFETCH(uint, generation);
  QFETCH(QString, expected);
  // QTimeZone(seconds) is a fixed offset, so the expected "+01:00" or "-05:30" suffix follows from
  // the row alone, whatever zone the machine is in.
  const QDateTime started(QDate(2025, 1, 31), QTime(14, 3, 7, 123), QTimeZone(offsetSeconds));
  QCOMPARE(QString::fromStdString(krt::TraceFileText("records", started, generation)), expected);
}

QTEST_MAIN(FilesTest)
#include "files_test.moc"
