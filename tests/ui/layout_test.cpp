// The window's layout under one font set-up (KRT01_LAYOUT_SETUP, made by layout_setups.py):
// it fits the offscreen platform's 1280 x 800 screen, every control lies inside it, and every
// text it can show fits its control. Each set-up first checks that it is what it says, so
// that a set-up that did not take cannot pass for one that did.

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/emulator.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_support.h"
#include "trace/cp1251.h"
#include "ui/layout.h"
#include "ui/main.h"

using krt::MaskEdit;
using krt::TForm1;

namespace {

QString SetUp() {
  return qEnvironmentVariable("KRT01_LAYOUT_SETUP");
}

// What a text needs beside what its control offers, for the report of one that clips.
struct Room {
  QString what;
  double needed, offered;
};

// Every printable character the label can hold.
QString LabelCharacters() {
  std::string bytes;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b != 0x7F && b != 0x98) bytes.push_back(static_cast<char>(b));
  }
  return QString::fromStdString(krt::Cp1251ToUtf8(bytes));
}

QRect TextArea(const QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  // QLineEdit keeps 2 pixels each side and 1 above and below, and its caret after the text.
  return contents.adjusted(2, 1, -3, -1);
}

// Each text the window can show, beside the room its control has for it.
std::vector<Room> Rooms(TForm1& form) {
  std::vector<Room> rooms;
  const auto add = [&rooms](const QString& what, double needed, double offered) {
    rooms.push_back({what, needed, offered});
  };
  for (QLabel* label : form.findChildren<QLabel*>()) {
    const QFontMetricsF fm(label->font());
    const QString widest = label == form.StaticTxt_AccCharge ? " 100%" : label->text();
    const QRect area = label->contentsRect();
    add(label->objectName(), fm.horizontalAdvance(widest) + label->indent(), area.width());
    add(label->objectName() + " height", fm.height(), area.height());
  }
  for (QPushButton* b : form.findChildren<QPushButton*>()) {
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    const QRect area = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    const QFontMetricsF fm(b->font());
    add(b->objectName(), fm.horizontalAdvance(b->text()), area.width());
    add(b->objectName() + " height", fm.height(), area.height());
  }
  for (QRadioButton* r : form.findChildren<QRadioButton*>()) {
    QStyleOptionButton option;
    option.initFrom(r);
    option.text = r->text();
    const QRect area = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, r);
    const QFontMetricsF fm(r->font());
    add(r->objectName(), fm.horizontalAdvance(r->text()), area.width());
    add(r->objectName() + " height", fm.height(), area.height());
  }
  for (QGroupBox* g : form.findChildren<QGroupBox*>()) {
    QStyleOptionGroupBox option;
    option.initFrom(g);
    option.text = g->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect title =
        g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
    // The style sizes the title for its text; it must lie inside the group, above the items.
    add(g->objectName() + " title", title.right() + 1, g->width());
    for (QRadioButton* item : g->findChildren<QRadioButton*>()) {
      add(item->objectName() + " below the title", title.bottom() + 1, item->y());
    }
  }
  // A field's digits, each digit in every place; the label's sixteen characters, each one.
  const std::pair<MaskEdit*, QString> masks[] = {
      {form.MaskE_MHz_F1, "dd,ddd"}, {form.MaskE_MHz_F2, "dd,ddd"}, {form.MaskE_MHz_F3, "dd,ddd"},
      {form.MaskE_MHz_F4, "dd,ddd"}, {form.MaskE_MHz_F5, "dd,ddd"}, {form.MaskE_Pwr_0, "ddd,d"},
      {form.MaskE_GenNum, "d"},
  };
  for (const auto& [edit, mask] : masks) {
    const QFontMetricsF fm(edit->font());
    const QRect area = TextArea(*edit);
    for (char d = '0'; d <= '9'; ++d) {
      const QString text = QString(mask).replace('d', QChar(d));
      add(edit->objectName() + " " + text, fm.horizontalAdvance(text), area.width());
    }
    add(edit->objectName() + " height", fm.height(), area.height());
  }
  MaskEdit& label = *form.MaskE_TRKText;
  label.SetMaskedText("KRT-01 label");  // in its own face from now on
  const QFontMetricsF fm(label.font());
  for (const QChar c : LabelCharacters()) {
    add(QStringLiteral("label of 16 '%1'").arg(c), fm.horizontalAdvance(QString(16, c)),
        TextArea(label).width());
  }
  add("label height", fm.height(), TextArea(label).height());
  return rooms;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = krt::testing::ActiveWindow();
    QVERIFY(form_);
  }
  void cleanup() { form_.reset(); }

  void setUpIsAsNamed();
  void fitsTheScreen();
  void controlsInside();
  void nothingClips();
  void notLargerThanNeeded();
  void screenshotAfterCheck();

 private:
  std::unique_ptr<TForm1> form_;
};

void LayoutTest::setUpIsAsNamed() {
  const QString setup = SetUp();
  const QFont app = QApplication::font();
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QScreen* screen = form_->screen();
  QCOMPARE(screen->availableGeometry(), QRect(0, 0, 1280, 800));
  const bool qt6ct =
      setup == "qt6ct" || setup == "tiny" || setup == "huge" || setup == "wide-glyph";
  if (qt6ct) {
    QVERIFY2(QApplication::style()->name() == "qt6ct-style",
             "the qt6ct theme did not load: is qt6ct installed (scripts/setup.sh test)?");
  } else {
    QVERIFY(QApplication::style()->name() != "qt6ct-style");
  }
  if (setup == "default") {
    QVERIFY(QFontInfo(fixed).fixedPitch());
  } else if (setup == "qt6ct") {
    // The reported set-up: qt6ct gives its proportional general font as the fixed one.
    QVERIFY(!QFontInfo(fixed).fixedPitch());
    QCOMPARE(fixed.family(), app.family());
  } else if (setup == "tiny") {
    QCOMPARE(app.pointSize(), 5);
  } else if (setup == "huge") {
    QCOMPARE(app.pointSize(), 28);
  } else if (setup == "wide-glyph") {
    QCOMPARE(QFontInfo(fixed).family(), QString("Wide Mono"));
    QCOMPARE(QFontInfo(app).family(), QString("Wide Sans"));
    const QFontMetricsF fm(fixed);
    QVERIFY(fm.maxWidth() > 10 * fm.horizontalAdvance('W'));
  } else if (setup == "no-mono") {
    QVERIFY(!QFontInfo(fixed).fixedPitch());
    QFont monospace("monospace");
    monospace.setStyleHint(QFont::Monospace);
    QCOMPARE(QFontInfo(monospace).family(), QString("DejaVu Sans"));
  } else {
    QFAIL(qPrintable("unknown set-up '" + setup + "'"));
  }
  // The label field takes a fixed-pitch face where one is installed, whatever the desktop
  // names as its fixed font; fontconfig counts a face with a glyph of another width as
  // proportional.
  const QString label_face = setup == "wide-glyph" ? "Wide Mono"
                             : setup == "no-mono"  ? "DejaVu Sans"
                                                   : "DejaVu Sans Mono";
  QCOMPARE(QFontInfo(krt::layout::LabelEditFont()).family(), label_face);
}

void LayoutTest::fitsTheScreen() {
  const double f = form_->ScaleFactor();
  QVERIFY(f >= 1.0);
  QCOMPARE(form_->size(), krt::layout::ClientSize(f));
  QCOMPARE(form_->minimumSize(), form_->size());
  QCOMPARE(form_->maximumSize(), form_->size());
  const QSize room = krt::layout::ClientRoom(form_->screen());
  QVERIFY2(form_->width() <= room.width() && form_->height() <= room.height(),
           qPrintable(QStringLiteral("%1 x %2").arg(form_->width()).arg(form_->height())));
  QVERIFY(form_->screen()->availableGeometry().contains(form_->frameGeometry()));
  // A font too large for the screen is made smaller for the window; any other is kept.
  QCOMPARE(form_->font().pointSizeF() < QApplication::font().pointSizeF(), SetUp() == "huge");
}

void LayoutTest::controlsInside() {
  for (const QWidget* w : form_->findChildren<QWidget*>()) {
    if (w->isWindow() || !w->isVisible()) continue;
    const QRect place(w->mapTo(form_.get(), QPoint(0, 0)), w->size());
    QVERIFY2(form_->rect().contains(place), qPrintable(w->objectName()));
    const QWidget* parent = w->parentWidget();
    QVERIFY2(parent->rect().contains(w->geometry()), qPrintable(w->objectName()));
  }
}

void LayoutTest::nothingClips() {
  for (const Room& room : Rooms(*form_)) {
    QVERIFY2(room.needed <= room.offered,
             qPrintable(
                 QStringLiteral("%1: %2 in %3").arg(room.what).arg(room.needed).arg(room.offered)));
  }
}

// The window grows for the texts it shows, not for a glyph it never shows: some text nearly
// fills its control, unless the arrangement needed no growing at all.
void LayoutTest::notLargerThanNeeded() {
  if (form_->ScaleFactor() == 1.0) return;
  double fullest = 0;
  QString which;
  for (const Room& room : Rooms(*form_)) {
    if (room.needed / room.offered > fullest) {
      fullest = room.needed / room.offered;
      which = room.what;
    }
  }
  QVERIFY2(
      fullest > 0.85,
      qPrintable(QStringLiteral("the fullest, %1, fills %2 of its room").arg(which).arg(fullest)));
}

// The window as a user sees it after a Check, for the test artefacts.
void LayoutTest::screenshotAfterCheck() {
  krt::testing::TempDir dir;
  krt::testing::Emulator sim(KRT01_SIM_PATH,
                             {"--f1", "12.250", "--f2", "33.125", "--level", "80.2", "--mode", "1",
                              "--label", "DEMO", "--number", "3", "--battery", "87"},
                             dir / "sim.log");
  QVERIFY(!sim.path().empty());
  qputenv("KRT01_COM1", QByteArray::fromStdString(sim.path()));
  form_->Button_Get->click();
  QTRY_VERIFY_WITH_TIMEOUT(!form_->Exchange().Busy(), 5000);
  QCOMPARE(form_->MaskE_MHz_F2->displayText(), QString("33,125"));
  nothingClips();
  if (QTest::currentTestFailed()) return;
  const QString folder = qEnvironmentVariable("KRT01_ARTIFACTS_DIR");
  QVERIFY(!folder.isEmpty());
  QVERIFY(QDir().mkpath(folder));
  const QString path = folder + "/screenshot-" + SetUp() + ".png";
  QVERIFY2(form_->grab().save(path), qPrintable(path));
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
