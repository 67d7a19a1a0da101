#include "ui/main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "link/com_names.h"
#include "protocol/editing.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/cp1251.h"
#include "trace/messages.h"

namespace krt {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 240;
constexpr int kClientHeight = 290;
constexpr int kTimerMs = 20;

struct Rect {
  int x, y, w, h;
};

struct EditSpec {
  const char* name;
  int kind;
  Rect rect;
  const char* initial;
  const char* mask;  // nullptr: no mask
  int max_length;
  const char* widest;  // the widest text the field can show, for sizing
};

// Qt's "0" is a digit that may stay empty, as the masks here need; "; " shows empty places
// as blanks.
const EditSpec kEdits[] = {
    {"MaskE_MHz_F1", kFieldF1, {32, 10, 47, 17}, " 5,000", "00,000; ", 6, "00,000"},
    {"MaskE_MHz_F2", kFieldF2, {32, 36, 47, 17}, " 5,000", "00,000; ", 6, "00,000"},
    {"MaskE_MHz_F3", kFieldF3, {32, 62, 47, 17}, " 5,000", "00,000; ", 6, "00,000"},
    {"MaskE_MHz_F4", kFieldF4, {32, 88, 47, 17}, " 5,000", "00,000; ", 6, "00,000"},
    {"MaskE_Pwr_0", kFieldLevel, {36, 115, 42, 17}, " 99,9", "000,0; ", 5, "000,0"},
    {"MaskE_TRKText",
     kFieldLabel,
     {32, 142, 140, 20},
     "                ",
     nullptr,
     16,
     "WWWWWWWWWWWWWWWW"},
    {"MaskE_GenNum", kFieldNumber, {188, 204, 15, 17}, "1", "0; ", 1, "0"},
    {"MaskE_MHz_F5", kFieldSync, {178, 227, 47, 17}, " 4,875", "00,000; ", 6, "00,000"},
};

struct TextSpec {
  const char* name;
  Rect rect;
  const char* caption;
  bool centred;
  const char* widest;  // nullptr: the caption
};

const TextSpec kTexts[] = {
    {"StaticText1", {11, 10, 20, 17}, "F1:", false, nullptr},
    {"StaticText2", {11, 36, 20, 17}, "F2:", false, nullptr},
    {"StaticText3", {11, 62, 20, 17}, "F3:", false, nullptr},
    {"StaticText4", {11, 88, 20, 17}, "F4:", false, nullptr},
    {"StaticText13", {10, 115, 25, 17}, "Pwr:", false, nullptr},
    {"StaticText5", {11, 143, 20, 18}, "Txt", false, nullptr},
    {"StaticText7", {11, 171, 115, 18}, "Battery charge:", false, nullptr},
    {"StaticTxt_AccCharge", {128, 171, 33, 18}, "100%", true, " 100%"},
    {"StaticText6", {122, 204, 65, 17}, "KRT number:", false, nullptr},
    {"StaticText8", {122, 227, 55, 17}, "Synch. fr.:", false, nullptr},
};

struct ButtonSpec {
  const char* name;
  Rect rect;
  const char* caption;
};

const ButtonSpec kButtons[] = {
    {"Button_Send", {10, 201, 70, 23}, "Set"},
    {"Button_Get", {10, 229, 70, 23}, "Check"},
    {"Button_SetGNum", {139, 251, 70, 23}, "Set"},
};

struct GroupSpec {
  const char* name;
  Rect rect;
  const char* title;
  int columns;
  std::vector<const char*> items;
};

const GroupSpec kGroups[] = {
    {"RadioGroup_Comm", {100, 6, 130, 52}, "COM-port", 2, {"COM1", "COM2", "COM3", "COM4"}},
    {"RadioGroup_Mode",
     {100, 64, 130, 66},
     "Operating mode",
     1,
     {"Pilot signals", "Continuous", "Scanning"}},
};

// Items of a group sit in a grid below a title band, with these margins (96-dpi pixels).
constexpr int kGroupTitleBand = 15;
constexpr int kGroupLeft = 8;
constexpr int kGroupRight = 2;
constexpr int kGroupBottom = 4;

const Rect kBevels[] = {
    {8, 8, 74, 21},     {8, 34, 74, 21},     {8, 60, 74, 21},   {8, 86, 74, 21},
    {8, 112, 74, 23},   {8, 140, 167, 24},   {8, 168, 156, 24}, {117, 197, 116, 85},
    {120, 201, 87, 23}, {120, 225, 108, 21},
};

int Rows(const GroupSpec& g) {
  return static_cast<int>((g.items.size() + static_cast<std::size_t>(g.columns) - 1) /
                          static_cast<std::size_t>(g.columns));
}

QString Decode(const char* cp1251) {
  return QString::fromStdString(Cp1251ToUtf8(cp1251));
}

QFont EditFont() {
  QFont font = QApplication::font();
  font.setBold(true);
  return font;
}

QFont LabelEditFont() {
  // The label field shows a fixed-pitch face a little larger than the window's font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const QFont base = QApplication::font();
  if (base.pointSizeF() > 0) {
    font.setPointSizeF(base.pointSizeF() * 13.0 / 11.0);
  } else {
    font.setPixelSize(base.pixelSize() * 13 / 11);
  }
  font.setBold(true);
  return font;
}

// The factor by which the 96-dpi arrangement must grow so that the fonts Qt found fit.
double ComputeScale(const QStyle& style) {
  const QFontMetrics fm(QApplication::font());
  const QFontMetrics bold(EditFont());
  const QFontMetrics fixed(LabelEditFont());
  const int frame = style.pixelMetric(QStyle::PM_DefaultFrameWidth);
  double scale = 1.0;
  auto need = [&scale](double needed, int available) {
    scale = std::max(scale, needed / available);
  };
  for (const EditSpec& e : kEdits) {
    const QFontMetrics& m = e.kind == kFieldLabel ? fixed : bold;
    // QLineEdit keeps 2 pixels of margin each side inside its frame, plus the caret.
    need(m.horizontalAdvance(QString::fromLatin1(e.widest)) + 2 * frame + 5, e.rect.w);
    need(m.height() + 2 * frame + 2, e.rect.h);
  }
  for (const TextSpec& t : kTexts) {
    need(fm.horizontalAdvance(QString::fromLatin1(t.widest ? t.widest : t.caption)) + 6, t.rect.w);
    need(fm.height() + 2, t.rect.h);
  }
  for (const ButtonSpec& b : kButtons) {
    need(fm.horizontalAdvance(QString::fromLatin1(b.caption)) + 16, b.rect.w);
    need(fm.height() + 8, b.rect.h);
  }
  const int indicator = style.pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
  const int indicator_h = style.pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
  const int spacing = style.pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
  for (const GroupSpec& g : kGroups) {
    need(fm.horizontalAdvance(QString::fromLatin1(g.title)) + 24, g.rect.w);
    need(fm.height() + 1, kGroupTitleBand);
    const int column = (g.rect.w - kGroupLeft - kGroupRight) / g.columns;
    const int row = (g.rect.h - kGroupTitleBand - kGroupBottom) / Rows(g);
    for (const char* item : g.items) {
      need(indicator + spacing + fm.horizontalAdvance(QString::fromLatin1(item)) + 4, column);
    }
    need(std::max(fm.height(), indicator_h) + 1, row);
  }
  return scale;
}

QRect Scaled(const Rect& r, double f) {
  const int x = static_cast<int>(std::lround(r.x * f));
  const int y = static_cast<int>(std::lround(r.y * f));
  return {x, y, static_cast<int>(std::lround((r.x + r.w) * f)) - x,
          static_cast<int>(std::lround((r.y + r.h) * f)) - y};
}

void Name(QWidget* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(QString::fromLatin1(name));
}

}  // namespace

MaskEdit::MaskEdit(int kind, QWidget* parent) : QLineEdit(parent), kind_(kind) {
  setProperty("Tag", kind);
}

std::string MaskEdit::MaskedText() const {
  return Utf8ToCp1251(displayText().toStdString());
}

void MaskEdit::SetMaskedText(std::string_view cp1251) {
  setText(QString::fromStdString(Cp1251ToUtf8(cp1251)));
}

int MaskEdit::Caret() const {
  return hasSelectedText() ? selectionStart() : cursorPosition();
}

void MaskEdit::SetHandlers(KeyHandler on_key, ExitHandler on_exit) {
  on_key_ = std::move(on_key);
  on_exit_ = std::move(on_exit);
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  if (on_key_) on_key_(*this, *event);
  const QString typed = event->text();
  const bool plain_typing =
      !typed.isEmpty() && typed.at(0).isPrint() &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (kind_ == kFieldLabel && plain_typing && !hasSelectedText() &&
      text().size() + typed.size() > maxLength()) {
    // The label is kept padded to its full length, where the line edit would refuse every
    // character; selecting what follows the caret makes the typed text overwrite it.
    const int replaced = std::min<int>(static_cast<int>(typed.size()),
                                       static_cast<int>(text().size()) - cursorPosition());
    if (replaced > 0) setSelection(cursorPosition(), replaced);
  }
  QLineEdit::keyPressEvent(event);
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
  // Switching to another program or opening a context menu keeps the field the window's
  // current control; only a move to another control leaves it.
  const Qt::FocusReason reason = event->reason();
  if (on_exit_ && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
    on_exit_(*this);
  }
  QLineEdit::focusOutEvent(event);
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      trace_(clock_),
      port_(clock_),
      sequencer_(port_, trace_, *this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("KRT-01 configure"));
  BuildControls();
  SetTabOrder();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerMs);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Ticker);

  auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), this);
  connect(f12, &QShortcut::activated, this, &TForm1::ToggleTrace);

  MaskE_MHz_F1->setFocus(Qt::OtherFocusReason);
  trace_.SetWrapObserver([this] { RefreshTrace(); });
  trace_.TakeStartTick();
}

TForm1::~TForm1() {
  // Children outlive this body; their events must no longer reach the state torn down here.
  for (MaskEdit* e : fields_) e->SetHandlers({}, {});
  Timer1->stop();
  trace_.SetWrapObserver({});
  if (sequencer_.PortOpen()) sequencer_.ClosePort();
  trace_.TraceCheck(true);
}

void TForm1::BuildControls() {
  scale_ = ComputeScale(*style());
  const double f = scale_;

  int bevel_number = 1;
  for (const Rect& r : kBevels) {
    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel%1").arg(bevel_number++));
    bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bevel->setGeometry(Scaled(r, f));
    bevel->lower();
  }

  for (const TextSpec& t : kTexts) {
    auto* label = new QLabel(QString::fromLatin1(t.caption), this);
    Name(label, t.name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(2);
    label->setAlignment((t.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    label->setGeometry(Scaled(t.rect, f));
    if (t.centred) StaticTxt_AccCharge = label;
  }

  for (const EditSpec& e : kEdits) {
    auto* edit = new MaskEdit(e.kind, this);
    Name(edit, e.name);
    if (e.mask) edit->setInputMask(QString::fromLatin1(e.mask));
    edit->setMaxLength(e.max_length);
    edit->setFont(e.kind == kFieldLabel ? LabelEditFont() : EditFont());
    edit->setGeometry(Scaled(e.rect, f));
    edit->SetMaskedText(e.initial);
    edit->SetHandlers([this](MaskEdit& s, const QKeyEvent& k) { editfinish(s, k); },
                      [this](MaskEdit& s) { MaskEdit_defocus(s); });
    edit->installEventFilter(this);
    fields_[e.kind] = edit;
  }
  MaskE_MHz_F1 = fields_[kFieldF1];
  MaskE_MHz_F2 = fields_[kFieldF2];
  MaskE_MHz_F3 = fields_[kFieldF3];
  MaskE_MHz_F4 = fields_[kFieldF4];
  MaskE_Pwr_0 = fields_[kFieldLevel];
  MaskE_TRKText = fields_[kFieldLabel];
  MaskE_GenNum = fields_[kFieldNumber];
  MaskE_MHz_F5 = fields_[kFieldSync];

  QPushButton* buttons[3] = {};
  for (std::size_t i = 0; i < std::size(kButtons); ++i) {
    buttons[i] = new QPushButton(QString::fromLatin1(kButtons[i].caption), this);
    Name(buttons[i], kButtons[i].name);
    buttons[i]->setAutoDefault(false);
    buttons[i]->setGeometry(Scaled(kButtons[i].rect, f));
    buttons[i]->installEventFilter(this);
  }
  Button_Send = buttons[0];
  Button_Get = buttons[1];
  Button_SetGNum = buttons[2];
  connect(Button_Send, &QPushButton::clicked, this, &TForm1::StartTransmit);
  connect(Button_SetGNum, &QPushButton::clicked, this, &TForm1::StartTransmit2);
  connect(Button_Get, &QPushButton::clicked, this, &TForm1::StartReceive);

  for (const GroupSpec& g : kGroups) {
    auto* box = new QGroupBox(QString::fromLatin1(g.title), this);
    Name(box, g.name);
    const QRect outer = Scaled(g.rect, f);
    box->setGeometry(outer);
    auto* items = new QButtonGroup(box);
    const int rows = Rows(g);
    const double column_w = (g.rect.w - kGroupLeft - kGroupRight) * f / g.columns;
    const double row_h = (g.rect.h - kGroupTitleBand - kGroupBottom) * f / rows;
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      auto* radio = new QRadioButton(QString::fromLatin1(g.items[i]), box);
      const std::string item_name = std::string(g.name) + "_" + std::to_string(i);
      Name(radio, item_name.c_str());
      const int column = static_cast<int>(i) / rows;
      const int row = static_cast<int>(i) % rows;
      const int x = static_cast<int>(std::lround(kGroupLeft * f + column * column_w));
      const int y = static_cast<int>(std::lround(kGroupTitleBand * f + row * row_h));
      radio->setGeometry(x, y, static_cast<int>(column_w), static_cast<int>(row_h));
      items->addButton(radio, static_cast<int>(i));
      radio->installEventFilter(this);
    }
    items->button(0)->setChecked(true);
    connect(items, &QButtonGroup::idToggled, this, [this, items] { UpdateTabStops(items); });
    UpdateTabStops(items);
    if (std::string_view(g.name) == "RadioGroup_Comm") {
      RadioGroup_Comm = box;
      comm_items_ = items;
    } else {
      RadioGroup_Mode = box;
      mode_items_ = items;
    }
  }

  setFixedSize(static_cast<int>(std::lround(kClientWidth * f)),
               static_cast<int>(std::lround(kClientHeight * f)));
}

void TForm1::SetTabOrder() {
  std::vector<QWidget*> chain = {MaskE_MHz_F1, MaskE_MHz_F2,  MaskE_MHz_F3, MaskE_MHz_F4,
                                 MaskE_Pwr_0,  MaskE_TRKText, Button_Send,  Button_Get};
  for (QAbstractButton* b : comm_items_->buttons()) chain.push_back(b);
  for (QAbstractButton* b : mode_items_->buttons()) chain.push_back(b);
  chain.insert(chain.end(), {MaskE_GenNum, Button_SetGNum, MaskE_MHz_F5});
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::UpdateTabStops(QButtonGroup* group) {
  // The selected item is the group's one tab stop; with none selected, the first item is.
  QAbstractButton* stop = group->checkedButton() ? group->checkedButton() : group->button(0);
  for (QAbstractButton* b : group->buttons()) {
    b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

MaskEdit* TForm1::Field(int kind) const {
  return kind >= 0 && kind < kFieldKindCount ? fields_[kind] : nullptr;
}

std::string TForm1::FieldText(int kind) const {
  const MaskEdit* edit = Field(kind);
  if (!edit) return {};
  if (kind == kFieldLabel) return Utf8ToCp1251(edit->text().toStdString(), kLabelSize);
  return edit->MaskedText();
}

int TForm1::PortIndex() const {
  return std::max(0, comm_items_->checkedId());
}

int TForm1::ModeIndex() const {
  return mode_items_->checkedId();
}

void TForm1::SetButtonEnabled(CommandButton button, bool on) {
  switch (button) {
    case CommandButton::kSend:
      EnableControl(Button_Send, on);
      break;
    case CommandButton::kGet:
      EnableControl(Button_Get, on);
      break;
    case CommandButton::kSetGNum:
      EnableControl(Button_SetGNum, on);
      break;
  }
}

void TForm1::SetFieldsEnabled(bool on) {
  // The frequency-field list first (F1-F4, sync), then the level, the label and the number.
  for (int kind : kFrequencyFields) EnableControl(fields_[kind], on);
  for (int kind : {kFieldLevel, kFieldLabel, kFieldNumber}) EnableControl(fields_[kind], on);
}

void TForm1::EnableControl(QWidget* control, bool on) {
  if (!on && control->hasFocus()) {
    // Qt would hand the focus on along the tab chain, usually to a port item, where the
    // next arrow key changes the port; the clicked button keeps it in reserve instead.
    parked_focus_ = control;
    control->clearFocus();
  }
  control->setEnabled(on);
  if (on && parked_focus_ == control) {
    parked_focus_ = nullptr;
    control->setFocus(Qt::OtherFocusReason);
  }
}

void TForm1::SetLabelText(std::string_view text) {
  MaskE_TRKText->SetMaskedText(text);
}

void TForm1::SetNumberText(std::string_view text) {
  MaskE_GenNum->SetMaskedText(text);
}

void TForm1::SetChargeText(std::string_view text) {
  StaticTxt_AccCharge->setText(QString::fromStdString(Cp1251ToUtf8(text)));
}

void TForm1::ShowPortError() {
  QMessageBox box(QMessageBox::Critical, Decode(msg::kPortErrorTitle), Decode(msg::kPortErrorText),
                  QMessageBox::Ok, this);
  box.exec();
}

void TForm1::SetFrequencyText(int n, std::string_view text) {
  if (n >= 0 && n < 5) fields_[kFrequencyFields[n]]->SetMaskedText(text);
}

void TForm1::SetLevelText(std::string_view text) {
  MaskE_Pwr_0->SetMaskedText(text);
}

void TForm1::SelectMode(int i) {
  if (i >= 0) {
    mode_items_->button(i)->setChecked(true);
    return;
  }
  // An exclusive group refuses to uncheck its last button.
  mode_items_->setExclusive(false);
  for (QAbstractButton* b : mode_items_->buttons()) b->setChecked(false);
  mode_items_->setExclusive(true);
  UpdateTabStops(mode_items_);
}

void TForm1::StartTransmit() {
  sequencer_.StartSettingsWrite();
  AfterStart();
}

void TForm1::StartTransmit2() {
  sequencer_.StartNumberWrite();
  AfterStart();
}

void TForm1::StartReceive() {
  sequencer_.StartQuery();
  AfterStart();
}

void TForm1::AfterStart() {
  // The timer rests while no exchange runs; each exchange is polled every 20 ms.
  if (sequencer_.Busy() && !Timer1->isActive()) Timer1->start();
  RefreshTrace();
}

void TForm1::Ticker() {
  sequencer_.Tick();
  if (!sequencer_.Busy()) Timer1->stop();
  RefreshTrace();
}

void TForm1::editfinish(MaskEdit& sender, const QKeyEvent& key) {
  const int kind = sender.Kind();
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (kind != kFieldLabel) sender.SetMaskedText(NormaliseFieldText(sender.MaskedText(), kind));
      leaving_ = true;
      sender.clearFocus();
      leaving_ = false;
      break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (kind == kFieldLabel) break;
      const int caret = sender.Caret();
      sender.SetMaskedText(
          StepFieldText(sender.MaskedText(), kind, caret, key.key() == Qt::Key_Up));
      sender.setSelection(caret, 1);
      break;
    }
    default:
      break;
  }
}

void TForm1::MaskEdit_defocus(MaskEdit& sender) {
  if (leaving_) return;
  const int kind = sender.Kind();
  if (kind != kFieldLabel) sender.SetMaskedText(NormaliseFieldText(sender.MaskedText(), kind));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && parked_focus_) {
    switch (static_cast<QFocusEvent*>(event)->reason()) {
      case Qt::MouseFocusReason:
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
        parked_focus_ = nullptr;  // the user chose where the focus goes
        break;
      default:
        break;
    }
  }
  if (event->type() == QEvent::ToolTip && comm_items_) {
    const int id = comm_items_->id(qobject_cast<QAbstractButton*>(watched));
    if (id >= 0) {
      const auto path = ResolveComName("COM" + std::to_string(id + 1), DeviceTree{});
      const QString tip = path ? QString::fromStdString(*path) : QStringLiteral("no device");
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip,
                         static_cast<QWidget*>(watched));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::ToggleTrace() {
  if (!trace_window_) {
    trace_window_ = std::make_unique<QWidget>();
    trace_window_->setObjectName(QStringLiteral("TraceWindow"));
    trace_window_->setWindowTitle(QStringLiteral("Trace"));
    trace_window_->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(trace_window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    trace_view_ = new QPlainTextEdit(trace_window_.get());
    trace_view_->setObjectName(QStringLiteral("TraceView"));
    trace_view_->setReadOnly(true);
    trace_view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    trace_view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    trace_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A long session's view is bounded: the oldest lines go first.
    trace_view_->setMaximumBlockCount(20000);
    layout->addWidget(trace_view_);
    // Wide enough for a whole byte listing line (18 values of four characters) and a little.
    const QFontMetrics fm(trace_view_->font());
    const int columns = fm.horizontalAdvance(QString(80, QLatin1Char('0')));
    trace_window_->resize(columns + 2 * trace_view_->frameWidth() +
                              trace_view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                              static_cast<int>(2 * trace_view_->document()->documentMargin()) + 4,
                          std::max(360, 24 * fm.lineSpacing()));
    auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), trace_window_.get());
    connect(f12, &QShortcut::activated, this, &TForm1::ToggleTrace);
  }
  if (trace_window_->isVisible()) {
    trace_window_->hide();
    return;
  }
  trace_window_->show();
  trace_window_->raise();
  trace_view_->setPlainText(QString::fromStdString(trace_.TextUtf8()));
  shown_generation_ = trace_.Generation();
  shown_length_ = trace_.Length();
}

void TForm1::RefreshTrace() {
  if (!trace_view_ || !trace_window_->isVisible()) return;
  // The wrap check calls this before it starts the text again, so after a wrap the view
  // keeps everything and goes on from offset 0.
  if (shown_generation_ != trace_.Generation()) {
    shown_generation_ = trace_.Generation();
    shown_length_ = 0;
  }
  const std::string_view text = trace_.Text();
  if (text.size() <= shown_length_) return;
  // Appending through a cursor of its own leaves the user's selection alone.
  QTextCursor end(trace_view_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromStdString(Cp1251ToUtf8(text.substr(shown_length_))));
  shown_length_ = text.size();
}

}  // namespace krt
