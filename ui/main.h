#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "protocol/window_ops.h"
#include "trace/clock.h"
#include "trace/trace.h"
#include "ui/mask_edit.h"
#include "ui/menu_actions.h"
#include "ui/notice.h"
#include "ui/port_watch.h"
#include "ui/trace_view.h"

class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace krt {

// The configuration window. It owns the run-time state (clock, trace, port, sequencer, in
// that order) and implements the window operations on its controls; everything else is done
// by the protocol and link code it calls. The controls keep their designer names as
// objectName; what a screen reader says for them is set by ui/accessible.h.
//
// The geometry is the 240 x 290 arrangement at 96 dpi of ui/layout.h, scaled by one factor
// (never below 1) so that the fonts actually found fit every caption, item and edit text, and
// bounded by the screen the window starts on (layout::ComputeFit), with smaller fonts where
// the desktop's would not fit it.
// The port items' tooltips name the device each COM name stands for (ui/port_tips.h); F12
// opens the trace view (ui/trace_view.h). A Check that ends without every answer, an exchange
// that meets an I/O failure, and a port that could not be opened (after its box) leave a short
// notice at the command's button (ui/notice.h). The context menu and its shortcuts save and
// load settings files and save the trace (ui/menu_actions.h).
class TForm1 : public QWidget, public WindowOps {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  std::string FieldText(int kind) const override;
  int PortIndex() const override;
  int ModeIndex() const override;
  void SetButtonEnabled(CommandButton button, bool on) override;
  void SetFieldsEnabled(bool on) override;
  void SetLabelText(std::string_view text) override;
  void SetNumberText(std::string_view text) override;
  void SetChargeText(std::string_view text) override;
  void ShowPortError() override;

  // Command handlers (button clicks) and the 20 ms timer handler.
  void StartTransmit();
  void StartTransmit2();
  void StartReceive();
  void Ticker();
  // Key-down and focus-loss handlers of the eight edits.
  void editfinish(MaskEdit& sender, const QKeyEvent& key);
  void MaskEdit_defocus(MaskEdit& sender);

  // Opens or closes the trace view.
  void ToggleTrace();
  QWidget* TraceWindow() const { return trace_view_.Window(); }

  double ScaleFactor() const { return scale_; }
  // True while an exchange runs on a port: the window's own (not one only kept to start after
  // it), or the one of a diagnosis (the menu's "Diagnose…"), which has a port and sequencer of
  // its own.
  bool ExchangeUnderWay() const;
  // For a quit on a signal: from now on no exchange starts. The requests kept to start after
  // the exchange under way are dropped and their controls given back (Sequencer::DropQueued),
  // and the command handlers and "Diagnose…" do nothing; the exchange under way, the window's
  // or a diagnosis's, runs to its end.
  void StopStarting();
  bool StartsStopped() const { return starts_stopped_; }
  const Sequencer& Exchange() const { return sequencer_; }

  // The fields as texts for the settings file: every field's text, the selected mode, and the
  // battery display once a Check has read the charge (before that it is no reading).
  config::FieldTexts CurrentFieldTexts() const;
  // Puts each text that is there into its field and selects the mode, when given; the
  // texts are what typing and Enter would leave. Fields without a text, and the battery
  // display, stay as they are. Sends nothing.
  void LoadFieldTexts(const config::FieldTexts& texts);
  // The trace as "Save trace…" writes it (TraceFileText), timed from the window's start.
  std::string TraceFileText() const;
  // The trace every exchange goes into, a diagnosis's Check too; RefreshTrace() brings an open
  // trace view up to date after something was added.
  Trace& ExchangeTrace() { return trace_; }
  void RefreshTrace() { trace_view_.Refresh(); }

  MenuActions& Menu() { return *menu_; }
  Notice& OutcomeNotice() { return notice_; }

  MaskEdit* MaskE_MHz_F1 = nullptr;
  MaskEdit* MaskE_MHz_F2 = nullptr;
  MaskEdit* MaskE_MHz_F3 = nullptr;
  MaskEdit* MaskE_MHz_F4 = nullptr;
  MaskEdit* MaskE_Pwr_0 = nullptr;
  MaskEdit* MaskE_TRKText = nullptr;
  MaskEdit* MaskE_GenNum = nullptr;
  MaskEdit* MaskE_MHz_F5 = nullptr;
  QLabel* StaticTxt_AccCharge = nullptr;
  QPushButton* Button_Send = nullptr;
  QPushButton* Button_Get = nullptr;
  QPushButton* Button_SetGNum = nullptr;
  QGroupBox* RadioGroup_Comm = nullptr;
  QGroupBox* RadioGroup_Mode = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void SetFrequencyText(int n, std::string_view text) override;
  void SetLevelText(std::string_view text) override;
  void SelectMode(int i) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void SetTabOrder();
  void UpdateTabStops(QButtonGroup* group);
  // Enables or disables one field or button. A control that has the focus when it is
  // disabled keeps it in reserve and gets it back when it is enabled again, unless the user
  // has put the focus elsewhere meanwhile; the window has no focused control in between.
  void EnableControl(QWidget* control, bool on);
  // Starts an exchange with one of the sequencer's Start calls and sets the window's timer,
  // port watch and notice for it.
  void Start(void (Sequencer::*start)());
  // After every step of an exchange, from a tick or a wake of the port watch.
  void AfterTick();
  MaskEdit* Field(int kind) const;
  // The sequencer's report: the line goes to standard error and is kept for the notice.
  void Report(std::string_view line);
  // For an exchange that has just ended: its outcome line on standard error (OutcomeLine) and
  // the notice at its command's button; for a port that could not be opened, the reason line
  // it reported, shortened (Notice::ShowShortened).
  void ShowOutcome(const ExchangeResult& result);

  SteadyClock clock_;
  Trace trace_;
  PosixSerialPort port_;
  Sequencer sequencer_;
  bool leaving_ = false;  // set while Enter takes the focus away, so the exit does nothing
  bool starts_stopped_ = false;
  QPointer<QWidget> parked_focus_;  // the disabled control that had the focus

  double scale_ = 1.0;
  MaskEdit* fields_[8] = {};  // by kind
  QButtonGroup* comm_items_ = nullptr;
  QButtonGroup* mode_items_ = nullptr;

  TraceView trace_view_{trace_};
  // Runs the step the next tick would take as soon as the port has what the exchange awaits.
  PortWatch* port_watch_ = nullptr;

  QDateTime started_at_;                     // wall-clock time of the trace's start tick
  std::optional<std::string> battery_read_;  // the battery display, once a Check set it
  std::string reported_;                     // the last line reported in the exchange under way
  Notice notice_{*this};
  MenuActions* menu_ = nullptr;
};

// The window, created at start-up by the program entry.
extern TForm1* Form1;

}  // namespace krt
