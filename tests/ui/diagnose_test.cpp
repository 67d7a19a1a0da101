// "Diagnose…" in the window's menu, headless, against the emulator.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "link/posix_serial_port.h"
#include "tests/support/emulator.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "ui/diagnose_dialog.h"
#include "ui/main.h"
#include "ui/menu_actions.h"

using krt::DiagnoseDialog;
using krt::TForm1;
using krt::testing::EnabledControls;

class DiagnoseTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = krt::testing::ActiveWindow();
    QVERIFY(form_);
  }
  void cleanup() { form_.reset(); }

  void reportInADialog();
  void notWhileAnExchangeRuns();
  void windowClosedWhileItRuns();

 private:
  std::unique_ptr<TForm1> form_;
};

// The menu's entry runs the diagnosis on the selected port: the controls are off meanwhile
// and the window goes on handling events (no step waits for the line), the report grows in
// the dialog, can be copied, and the controls come back at the end.
void DiagnoseTest::reportInADialog() {
  krt::testing::TempDir dir;
  QVERIFY(!dir.path().empty());
  // A looped-back line whose generator is silent: the Check waits its whole 692 ms.
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--echo", "--no-answer"}, dir / "sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));

  const QStringList all = EnabledControls(*form_);
  QCOMPARE(all.size(), 11);
  QVERIFY(form_->actions().contains(form_->Menu().DiagnoseAction()));
  QCOMPARE(form_->Menu().DiagnoseAction()->text(), QString("Diagnose\u2026"));

  // The longest the event loop goes without running a 5 ms timer while the diagnosis runs.
  QElapsedTimer since;
  qint64 longest_gap = 0;
  QTimer beat;
  beat.setInterval(5);
  connect(&beat, &QTimer::timeout, [&] { longest_gap = std::max(longest_gap, since.restart()); });

  form_->Menu().DiagnoseAction()->trigger();
  DiagnoseDialog* dialog = form_->Menu().Diagnosis();
  QVERIFY(dialog);
  QVERIFY(dialog->isVisible());
  QCOMPARE(dialog->windowTitle(), QString("Diagnosis of COM1"));
  QVERIFY(dialog->Running());
  QCOMPARE(EnabledControls(*form_), QStringList());
  QVERIFY(dialog->Report().startsWith("Diagnosis of COM1\n  port:            COM1 is "));
  QVERIFY(dialog->Report().contains("\n  open:            opened"));
  QVERIFY(!dialog->Report().contains("Verdict:"));
  QVERIFY(!dialog->CopyButton()->isEnabled());

  since.start();
  beat.start();
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 5000);
  beat.stop();
  // A step that waited for the reply would hold the loop for most of the Check's 692 ms.
  QVERIFY2(longest_gap < 400, qPrintable(QString("%1 ms without events").arg(longest_gap)));

  QCOMPARE(EnabledControls(*form_), all);
  const QString report = dialog->Report();
  QVERIFY(report.contains("\n  check:           26 bytes sent; 26 bytes received"));
  QVERIFY(report.contains("\nVerdict: The line returns what is sent and nothing else"));
  QVERIFY(report.endsWith("\n"));
  // A line wrapped on the screen goes on under its own text, not at the left edge.
  QTextBlock check = dialog->ReportView()->document()->begin();
  while (check.isValid() && !check.text().startsWith("  check:")) check = check.next();
  QVERIFY(check.isValid());
  QVERIFY(check.layout()->lineCount() >= 2);
  const qreal digit =
      QFontMetricsF(dialog->ReportView()->font()).horizontalAdvance(QLatin1Char('0'));
  QCOMPARE(check.layout()->lineAt(0).x(), 0.0);
  QCOMPARE(check.layout()->lineAt(1).x(), 19 * digit);
  QVERIFY(dialog->ReportView()->isReadOnly());
  QVERIFY(dialog->ReportView()->textInteractionFlags() & Qt::TextSelectableByMouse);
  QVERIFY(dialog->CopyButton()->isEnabled());
  QTest::mouseClick(dialog->CopyButton(), Qt::LeftButton);
  QCOMPARE(QApplication::clipboard()->text(), report);
  // The Check went into the window's trace like any other.
  QVERIFY(form_->TraceFileText().find("Приём: получено 26 байт") != std::string::npos);

  // Asked again, a new diagnosis.
  form_->Menu().DiagnoseAction()->trigger();
  QVERIFY(form_->Menu().Diagnosis() != nullptr);
  QVERIFY(form_->Menu().Diagnosis()->Running());
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Menu().Diagnosis()->Running(), 5000);
  QCOMPARE(EnabledControls(*form_), all);
}

// The window's own exchange holds the port: no diagnosis starts beside it.
void DiagnoseTest::notWhileAnExchangeRuns() {
  krt::testing::TempDir dir;
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--no-answer"}, dir / "sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  QTest::mouseClick(form_->Button_Get, Qt::LeftButton);
  QVERIFY(form_->Exchange().Busy());
  form_->Menu().DiagnoseAction()->trigger();
  QCOMPARE(form_->Menu().Diagnosis(), nullptr);
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  // The notice after the failed Check points to the menu.
  QVERIFY(form_->OutcomeNotice().Text().endsWith(" \u2014 Diagnose\u2026 in the menu"));
}

// The window going away in the middle of a diagnosis takes it along: the port is closed and
// free again, nothing is left running.
void DiagnoseTest::windowClosedWhileItRuns() {
  krt::testing::TempDir dir;
  krt::testing::Emulator sim(KRT01_SIM_PATH, {"--no-answer"}, dir / "sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  form_->Menu().DiagnoseAction()->trigger();
  QPointer<DiagnoseDialog> dialog = form_->Menu().Diagnosis();
  QVERIFY(dialog && dialog->Running());
  QTest::qWait(50);
  form_.reset();
  QVERIFY(!dialog);
  krt::SteadyClock clock;
  krt::PosixSerialPort port(clock);
  QCOMPARE(port.Open(sim.path()).has_value(), false);
  port.Close();
}

QTEST_MAIN(DiagnoseTest)
#include "diagnose_test.moc"
