// What a screen reader finds in the window: the accessibility tree, headless.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>
#include <functional>
#include <memory>

#include "ui/main.h"

using krt::TForm1;

namespace {

// Every interface below `root`, depth first.
void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
  // A child may come back null and is skipped. Each item is visited before its own children.
  for (int i = 0; i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (!child) continue;
    visit(child);
    Walk(child, visit);
  }
}

}  // namespace

class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test function gets a new, shown and exposed window, and cleanup destroys it, so no state
  // passes from one function to the next.
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void everyControlNamed();
  void namesAndRanges_data();
  void namesAndRanges();
  void captionsLabelTheirFields();

 private:
  std::unique_ptr<TForm1> form_;
};

void AccessibilityTest::everyControlNamed() {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
  QVERIFY(window);
  QCOMPARE(window->text(QAccessible::Name), QString("KRT-01 configure"));
  QStringList focusable, unnamed;
  // Collects the object name of every focusable item. A blank name, or one equal to the object
  // name, counts as no name.
  Walk(window, [&](QAccessibleInterface* item) {
    if (!item->state().focusable) return;
    const QString id = item->object() ? item->object()->objectName() : QString();
    const QString name = item->text(QAccessible::Name);
    focusable << id;
    if (name.trimmed().isEmpty() || name == id) unnamed << id + " is called '" + name + "'";
  });
  QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join("; ")));
  // Sorting makes the check independent of the order in the tree. The expected list is written
  // already sorted.
  focusable.sort();
  QStringList expected = {"Button_Get",        "Button_Send",       "Button_SetGNum",
                          "MaskE_GenNum",      "MaskE_MHz_F1",      "MaskE_MHz_F2",
                          "MaskE_MHz_F3",      "MaskE_MHz_F4",      "MaskE_MHz_F5",
                          "MaskE_Pwr_0",       "MaskE_TRKText",     "RadioGroup_Comm_0",
                          "RadioGroup_Comm_1", "RadioGroup_Comm_2", "RadioGroup_Comm_3",
                          "RadioGroup_Mode_0", "RadioGroup_Mode_1", "RadioGroup_Mode_2"};
  QCOMPARE(focusable, expected);

  // The trace view too, once open.
  QTest::keyClick(form_.get(), Qt::Key_F12);
  // F12 opens the trace window, and the first QPlainTextEdit found in it is the view.
  auto* view = form_->TraceWindow()->findChild<QPlainTextEdit*>();
  QCOMPARE(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Name), QString("Trace"));
}

void AccessibilityTest::namesAndRanges_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("description");
  // F1 and F4 share one description, so the rows stand for all five frequency fields' wording.
  const QString frequency = "0 or 5 to 65 MHz in 125 kHz steps";
  QTest::newRow("F1") << "MaskE_MHz_F1"
                      << "F1, MHz" << frequency;
  QTest::newRow("F4") << "MaskE_MHz_F4"
                      << "F4, MHz" << frequency;
  QTest::newRow("level") << "MaskE_Pwr_0"
                         << "Level"
                         << "72.0 to 118.0";
  QTest::newRow("label") << "MaskE_TRKText"
                         << "Text label"
                         << "up to 16 characters";
  QTest::newRow("number") << "MaskE_GenNum"
                          << "KRT number"
                          << "1 to 8";
  QTest::newRow("sync") << "MaskE_MHz_F5"
                        << "Sync frequency, MHz"
                        << "4.875 to 65 MHz";
  // An empty description means the control must expose none.
  QTest::newRow("battery") << "StaticTxt_AccCharge"
                           << "Battery charge, percent"
                           << "";
  QTest::newRow("Set") << "Button_Send"
                       << "Set"
                       << "Writes F1 to F4, the level, the mode and the label to the generator";
  QTest::newRow("Check") << "Button_Get"
                         << "Check"
                         << "Reads every setting and the battery charge from the generator";
  QTest::newRow("number Set") << "Button_SetGNum"
                              << "Set number and sync frequency"
                              << "Writes the KRT number and the sync frequency to the generator";
  // The two group containers are checked by themselves, then one button of each. Button index 2 of
  // the port group is named COM3.
  QTest::newRow("port selector") << "RadioGroup_Comm"
                                 << "COM port"
                                 << "";
  QTest::newRow("mode selector") << "RadioGroup_Mode"
                                 << "Operating mode"
                                 << "";
  QTest::newRow("a port") << "RadioGroup_Comm_2"
                          << "COM3"
                          << "";
  QTest::newRow("a mode") << "RadioGroup_Mode_0"
                          << "Pilot signals"
                          << "";
}

void AccessibilityTest::namesAndRanges() {
  QFETCH(QString, control);
  QFETCH(QString, name);
  QFETCH(QString, description);
  // Looks the control up by the object name in the row, so a renamed widget fails QVERIFY here
  // rather than crashing.
  QWidget* widget = form_->findChild<QWidget*>(control);
  QVERIFY(widget);
  QAccessibleInterface* item = QAccessible::queryAccessibleInterface(widget);
  QVERIFY(item);
  QCOMPARE(item->text(QAccessible::Name), name);
  QCOMPARE(item->text(QAccessible::Description), description);
}

void AccessibilityTest::captionsLabelTheirFields() {
  // Each caption's object name is paired with the widget it must label. The fields are reached
  // through TForm1's public members.
  const std::pair<const char*, QWidget*> pairs[] = {
      {"StaticText1", form_->MaskE_MHz_F1},        {"StaticText2", form_->MaskE_MHz_F2},
      {"StaticText3", form_->MaskE_MHz_F3},        {"StaticText4", form_->MaskE_MHz_F4},
      {"StaticText13", form_->MaskE_Pwr_0},        {"StaticText5", form_->MaskE_TRKText},
      {"StaticText6", form_->MaskE_GenNum},        {"StaticText8", form_->MaskE_MHz_F5},
      {"StaticText7", form_->StaticTxt_AccCharge},
  };
  for (const auto& [caption, field] : pairs) {
    auto* label = form_->findChild<QLabel*>(caption);
    QVERIFY(label);
    // The caption's buddy must be the field itself.
    QCOMPARE(label->buddy(), field);
    // A screen reader finds the caption as the field's label.
    const auto relations =
        QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label);
    // Exactly one Label relation must exist, and it must point at this caption. The caption name
    // is reported on failure.
    QVERIFY2(relations.size() == 1 && relations[0].first->object() == label, caption);
  }
}

// Builds the application object and runs each private slot, with init before it and cleanup after
// it.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
