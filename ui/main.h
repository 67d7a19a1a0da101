#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "protocol/window_ops.h"
#include "trace/clock.h"
#include "trace/trace.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace krt {

// One setting field: a line edit with the field's mask, its kind (also the dynamic property
// "Tag") and the two events the window handles. The masked text, with the literal comma and
// blanks, is displayText(); SetMaskedText wants the whole padded text (" 5,000").
// The label (kind 5) is always padded to its full length, so a character typed there with
// nothing selected replaces the one after the caret instead of being refused.
class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  // Called before the edit processes the key; the key is never consumed.
  using KeyHandler = std::function<void(MaskEdit& sender, const QKeyEvent& key)>;
  // Called when the focus moves to another control of the window (not when the whole window
  // loses activation or a popup opens).
  using ExitHandler = std::function<void(MaskEdit& sender)>;

  MaskEdit(int kind, QWidget* parent);

  int Kind() const { return kind_; }
  // The masked text as Windows-1251 bytes.
  std::string MaskedText() const;
  void SetMaskedText(std::string_view cp1251);
  // The 0-based caret position: the start of the selection when there is one, so that a
  // repeated Up or Down after the one-character selection it leaves reads the same position.
  int Caret() const;

  void SetHandlers(KeyHandler on_key, ExitHandler on_exit);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int kind_;
  KeyHandler on_key_;
  ExitHandler on_exit_;
};

// The configuration window. It owns the run-time state (clock, trace, port, sequencer, in
// that order) and implements the window operations on its controls; everything else is done
// by the protocol and link code it calls. The controls keep their designer names, also as
// objectName and accessibleName.
//
// The geometry is the 240 x 290 arrangement at 96 dpi, scaled by one factor (never below 1)
// so that the fonts actually found fit every caption, item and edit text.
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
  QWidget* TraceWindow() const { return trace_window_.get(); }

  double ScaleFactor() const { return scale_; }
  const Sequencer& Exchange() const { return sequencer_; }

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
  void AfterStart();
  void RefreshTrace();
  MaskEdit* Field(int kind) const;

  SteadyClock clock_;
  Trace trace_;
  PosixSerialPort port_;
  Sequencer sequencer_;
  bool leaving_ = false;  // set while Enter takes the focus away, so the exit does nothing
  QPointer<QWidget> parked_focus_;  // the disabled control that had the focus

  double scale_ = 1.0;
  MaskEdit* fields_[8] = {};  // by kind
  QButtonGroup* comm_items_ = nullptr;
  QButtonGroup* mode_items_ = nullptr;

  std::unique_ptr<QWidget> trace_window_;
  QPlainTextEdit* trace_view_ = nullptr;
  uint32_t shown_generation_ = 0;
  std::size_t shown_length_ = 0;
};

// The window, created at start-up by the program entry.
extern TForm1* Form1;

}  // namespace krt
