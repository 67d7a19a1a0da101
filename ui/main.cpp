/*
 * The main window: it builds its controls from the layout tables at the factor ComputeFit finds,
 * starts an exchange from each command button, and polls the sequencer from a 20 ms timer and a
 * port watch until the exchange ends, then shows its outcome as a notice anchored at the button
 * that started it. The trace, the port and the sequencer share one clock. Controls are built
 * first, because the tab order, the accessible names and the first focus all reach them by pointer
 * or object name. Disabling a focused control parks the focus there and gives it back when the
 * control comes back.
 */
#include "ui/main.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "protocol/editing.h"
#include "protocol/field_facts.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/cp1251.h"
#include "trace/messages.h"
#include "ui/accessible.h"
#include "ui/diagnose_dialog.h"
#include "ui/layout.h"
#include "ui/port_tips.h"

namespace krt {

TForm1* Form1 = nullptr;

namespace {

// The period at which a running exchange is polled; the timer runs only while the sequencer is
// busy.
constexpr int kTimerMs = 20;

// The message texts are Windows-1251 bytes, turned into UTF-8 before Qt reads them.
QString Decode(const char* cp1251) {
  return QString::fromStdString(Cp1251ToUtf8(cp1251));
}

void Name(QWidget* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      trace_(clock_),
      port_(clock_),
      sequencer_(port_, trace_, *this, [this](std::string_view line) { Report(line); }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("KRT-01 configure"));
  BuildControls();
  SetTabOrder();
  DescribeForAccessibility(*this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerMs);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Ticker);
  port_watch_ = new PortWatch([this] { Ticker(); }, this);
  // Each finished exchange reaches ShowOutcome, which turns its result into the notice.
  sequencer_.SetFinished([this](const ExchangeResult& result) { ShowOutcome(result); });

  // Created after the sequencer; ExchangeUnderWay still copes with a null menu_.
  menu_ = new MenuActions(*this);

  MaskE_MHz_F1->setFocus(Qt::OtherFocusReason);
  trace_.SetWrapObserver([this] { trace_view_.Refresh(); });
  trace_.TakeStartTick();
  started_at_ = QDateTime::currentDateTime();
}

TForm1::~TForm1() {
  // Children outlive this body; their events must no longer reach the state torn down here.
  for (MaskEdit* e : fields_) e->SetHandlers({}, {});
  // Both sources of Ticker, the timer and the port watch, are silenced so that no tick reaches the
  // sequencer being torn down.
  Timer1->stop();
  port_watch_->Follow({});
  trace_.SetWrapObserver({});
  // The port is closed only when an exchange has left it open.
  if (sequencer_.PortOpen()) sequencer_.ClosePort();
  trace_.TraceCheck(true);
}

void TForm1::BuildControls() {
  using namespace layout;
  // The fit may shrink the window's font so that the scaled client area fits the screen's room;
  // the font is set only when it differs.
  const Fit fit = ComputeFit(*style(), font(), ClientRoom(screen()));
  if (fit.window_font != font()) setFont(fit.window_font);
  scale_ = fit.scale;
  const double f = scale_;

  int bevel_number = 1;
  // Each bevel goes to the bottom of the sibling stack, so the controls inside its raised panel
  // are drawn over it; they are numbered Bevel1 to Bevel10.
  for (const Rect& r : kBevels) {
    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel%1").arg(bevel_number++));
    bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bevel->setGeometry(Scaled(r, f));
    bevel->lower();
  }

  for (const TextSpec& t : kTexts) {
    auto* label = new QLabel(layout::Latin1(t.caption), this);
    Name(label, t.name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(2);
    label->setAlignment((t.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    label->setGeometry(Scaled(t.rect, f));
    // Only the battery display is centred in kTexts, so the flag is what picks it out.
    if (t.centred) StaticTxt_AccCharge = label;
  }

  for (const EditSpec& e : kEdits) {
    auto* edit = new MaskEdit(e.kind, this);
    Name(edit, e.name);
    const FieldFacts& facts = Facts(e.kind);
    // A kind with no integer digits, the label, gets an empty mask from InputMask and so none at
    // all.
    if (const QString mask = InputMask(e.kind); !mask.isEmpty()) edit->setInputMask(mask);
    edit->setMaxLength(facts.max_length);
    edit->setFont(fit.edit_font);
    // The label field's fixed-pitch face is loaded when the field first shows a character or
    // gets the focus; it starts as blanks.
    if (e.kind == kFieldLabel) edit->SetFontWhenUsed(fit.label_font);
    edit->setGeometry(Scaled(e.rect, f));
    edit->SetMaskedText(facts.initial);
    edit->SetHandlers([this](MaskEdit& s, const QKeyEvent& k) { editfinish(s, k); },
                      [this](MaskEdit& s) { MaskEdit_defocus(s); });
    // Every field, button and radio item is filtered so that eventFilter sees its FocusIn and can
    // drop a parked focus.
    edit->installEventFilter(this);
    fields_[e.kind] = edit;
  }
  // fields_ is indexed by kind, one slot per row of kEdits, so each named pointer is that kind's
  // edit.
  MaskE_MHz_F1 = fields_[kFieldF1];
  MaskE_MHz_F2 = fields_[kFieldF2];
  MaskE_MHz_F3 = fields_[kFieldF3];
  MaskE_MHz_F4 = fields_[kFieldF4];
  MaskE_Pwr_0 = fields_[kFieldLevel];
  MaskE_TRKText = fields_[kFieldLabel];
  MaskE_GenNum = fields_[kFieldNumber];
  MaskE_MHz_F5 = fields_[kFieldSync];

  // Filled in kButtons' order, which is Send, Get, SetGNum, as the three assignments below take
  // it.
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
    box->setGeometry(Scaled(g.rect, f));
    auto* items = new QButtonGroup(box);
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      auto* radio = new QRadioButton(layout::Latin1(g.items[i]), box);
      const std::string item_name = std::string(g.name) + "_" + std::to_string(i);
      Name(radio, item_name.c_str());
      radio->setGeometry(ItemRect(g, i, f));
      // The button's id is its item index, so checkedId gives that index, or -1 while no item is
      // checked.
      items->addButton(radio, static_cast<int>(i));
      radio->installEventFilter(this);
    }
    items->button(0)->setChecked(true);
    connect(items, &QButtonGroup::idToggled, this, [this, items] { UpdateTabStops(items); });
    UpdateTabStops(items);
    // Any group not named RadioGroup_Comm is taken as the mode group.
    if (std::string_view(g.name) == "RadioGroup_Comm") {
      RadioGroup_Comm = box;
      comm_items_ = items;
      new PortTips(items);  // owned by the group
    } else {
      RadioGroup_Mode = box;
      mode_items_ = items;
    }
  }

  // The window keeps the scaled client size and cannot be resized.
  setFixedSize(ClientSize(f));
}

void TForm1::SetTabOrder() {
  std::vector<QWidget*> chain = {MaskE_MHz_F1, MaskE_MHz_F2,  MaskE_MHz_F3, MaskE_MHz_F4,
                                 MaskE_Pwr_0,  MaskE_TRKText, Button_Send,  Button_Get};
  for (QAbstractButton* b : comm_items_->buttons()) chain.push_back(b);
  for (QAbstractButton* b : mode_items_->buttons()) chain.push_back(b);
  chain.insert(chain.end(), {MaskE_GenNum, Button_SetGNum, MaskE_MHz_F5});
  // Each control is linked to the next: F1 to F4, the level, the label, Set, Check, the port
  // items, the mode items, the number, its Set and the sync frequency. UpdateTabStops then leaves
  // one radio item per group as a tab stop.
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::UpdateTabStops(QButtonGroup* group) {
  // The selected item is the group's one tab stop; with none selected, the first item is.
  QAbstractButton* stop = group->checkedButton() ? group->checkedButton() : group->button(0);
  for (QAbstractButton* b : group->buttons()) {
    b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

// True while the sequencer is not idle or a diagnosis dialog is running, as both use the port.
bool TForm1::ExchangeUnderWay() const {
  if (sequencer_.State() != ExchangeState::kIdle) return true;
  const DiagnoseDialog* diagnosis = menu_ ? menu_->Diagnosis() : nullptr;
  return diagnosis != nullptr && diagnosis->Running();
}

// From here on Start returns at once, and whatever the sequencer has queued is dropped.
void TForm1::StopStarting() {
  starts_stopped_ = true;
  sequencer_.DropQueued();
}

MaskEdit* TForm1::Field(int kind) const {
  // A kind outside 0 to kFieldKindCount - 1 gives null.
  return kind >= 0 && kind < kFieldKindCount ? fields_[kind] : nullptr;
}

std::string TForm1::FieldText(int kind) const {
  const MaskEdit* edit = Field(kind);
  if (!edit) return {};
  // The label is the one field read as plain text, converted to Windows-1251 bytes; the others
  // give their masked text.
  if (kind == kFieldLabel) return Utf8ToCp1251(edit->text().toStdString(), kLabelSize);
  return edit->MaskedText();
}

int TForm1::PortIndex() const {
  // With no port item checked, checkedId gives -1 and the first port is used.
  return std::max(0, comm_items_->checkedId());
}

int TForm1::ModeIndex() const {
  // May be -1, after SelectMode(-1) has cleared the group.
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
  menu_->SetLoadEnabled(on);
}

void TForm1::EnableControl(QWidget* control, bool on) {
  // Example: clicking Set disables it while the exchange runs; the focus is parked on Set and
  // returns to it when Set is enabled again, unless the user has put it elsewhere meanwhile.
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
  // The raw bytes read are kept for CurrentFieldTexts.
  battery_read_ = std::string(text);
}

void TForm1::ShowPortError() {
  QMessageBox box(QMessageBox::Critical, Decode(msg::kPortErrorTitle), Decode(msg::kPortErrorText),
                  QMessageBox::Ok, this);
  // Modal: returns only when the box is closed.
  box.exec();
}

void TForm1::SetFrequencyText(int n, std::string_view text) {
  // n from 0 to 4 picks one of the frequency fields in kFrequencyFields' order; any other n is
  // ignored.
  if (n >= 0 && n < 5) fields_[kFrequencyFields[n]]->SetMaskedText(text);
}

void TForm1::SetLevelText(std::string_view text) {
  MaskE_Pwr_0->SetMaskedText(text);
}

void TForm1::SelectMode(int i) {
  // A negative i leaves no mode selected.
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
  Start(&Sequencer::StartSettingsWrite);
}

void TForm1::StartTransmit2() {
  Start(&Sequencer::StartNumberWrite);
}

void TForm1::StartReceive() {
  Start(&Sequencer::StartQuery);
}

// Each command is a Sequencer start method passed as a member pointer. The watch is paused first,
// as in Ticker, and then follows whatever descriptor the new exchange waits on.
void TForm1::Start(void (Sequencer::*start)()) {
  if (starts_stopped_) return;
  port_watch_->Pause();
  // Before the start, which may end at once with a notice of its own (a port not opened).
  notice_.Hide();
  (sequencer_.*start)();
  // The timer rests while no exchange runs; each exchange is polled every 20 ms.
  if (sequencer_.Busy() && !Timer1->isActive()) Timer1->start();
  port_watch_->Follow(sequencer_.Awaiting());
  trace_view_.Refresh();
}

void TForm1::Ticker() {
  // Ticker is reached from both the timer and the port watch; pausing the watch first keeps it
  // from firing again during the tick, and AfterTick sets what it follows next.
  port_watch_->Pause();
  sequencer_.Tick();
  AfterTick();
}

void TForm1::AfterTick() {
  // The timer stops as soon as the sequencer is no longer busy and starts again only in Start.
  if (!sequencer_.Busy()) Timer1->stop();
  port_watch_->Follow(sequencer_.Awaiting());
  trace_view_.Refresh();
}

void TForm1::editfinish(MaskEdit& sender, const QKeyEvent& key) {
  const int kind = sender.Kind();
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (kind != kFieldLabel) sender.SetMaskedText(NormaliseFieldText(sender.MaskedText(), kind));
      // leaving_ makes MaskEdit_defocus skip its normalising, which has just been done, while the
      // focus is cleared.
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
      // The character at the caret stays selected, so repeated Up or Down keys step the same
      // place.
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

// Only a focus the user moves on purpose drops the parked control; focus set by the code keeps it.
// The event itself always goes on to the base filter.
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
  return QWidget::eventFilter(watched, event);
}

void TForm1::ToggleTrace() {
  trace_view_.Toggle();
}

void TForm1::Report(std::string_view line) {
  ReportToStandardError(line);
  // The last line is kept for the outcome notice of a port error.
  reported_ = line;
}

void TForm1::ShowOutcome(const ExchangeResult& result) {
  // Standard error gets it as it gets the failures: before the notice.
  if (const std::string line = OutcomeLine(result); !line.empty()) ReportToStandardError(line);
  // std::exchange empties reported_, so a line from one exchange never shows with the next.
  const std::string reported = std::exchange(reported_, {});
  // Settings anchor at Set, the number at its own Set, and any other command at Check.
  const QPushButton* anchor = result.command == Command::kSettings ? Button_Send
                              : result.command == Command::kNumber ? Button_SetGNum
                                                                   : Button_Get;
  // The port box has said that the port is unavailable; the notice says why, once it is gone.
  if (result.port_error) {
    // A port error shows the reported line, shortened, and no other notice; with no line reported
    // it shows nothing.
    if (!reported.empty()) notice_.ShowShortened(QString::fromStdString(reported), *anchor);
    return;
  }
  const std::string text = NoticeText(result);
  if (!text.empty()) notice_.Show(QString::fromStdString(text), *anchor);
}

config::FieldTexts TForm1::CurrentFieldTexts() const {
  config::FieldTexts texts;
  for (int kind = 0; kind < kFieldKindCount; ++kind) texts.field[kind] = FieldText(kind);
  texts.mode = ModeIndex();
  // mode may be -1 when none is selected; the battery is the last text read, as raw bytes.
  texts.battery = battery_read_;
  return texts;
}

void TForm1::LoadFieldTexts(const config::FieldTexts& texts) {
  for (int kind = 0; kind < kFieldKindCount; ++kind) {
    // Only the fields and the mode the texts carry are set; every other one keeps its text.
    if (texts.field[kind]) fields_[kind]->SetMaskedText(*texts.field[kind]);
  }
  if (texts.mode) SetModeIndex(*texts.mode);
}

std::string TForm1::TraceFileText() const {
  // The trace text is written with the window's start time and the trace's generation.
  return krt::TraceFileText(trace_.TextUtf8(), started_at_, trace_.Generation());
}

}  // namespace krt
