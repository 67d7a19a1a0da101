#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include "link/diagnosis.h"
#include "link/posix_serial_port.h"
#include "link/udev_device_facts.h"
#include "trace/clock.h"

class QTextEdit;
class QPushButton;

namespace krt {

class PortWatch;
class TForm1;

// "Diagnose…": the diagnosis of link/diagnosis.h on the window's selected port, and its report.
//
// It runs as an exchange of the window does, from a 20 ms timer and a port watch, so that the
// window stays responsive; its Check goes into the window's trace. While it runs the window's
// command buttons and fields are off (no other exchange may share the port) and come back when
// it ends. The report grows in the dialog one line per check as each completes: a read-only
// text in a fixed-pitch face that can be selected and copied, with "Copy", which puts the whole
// report on the clipboard, and "Close". Closing the dialog while it runs only hides it; the
// diagnosis still ends as usual.
class DiagnoseDialog : public QDialog {
  Q_OBJECT

 public:
  // Starts at once on `form`'s selected port; `form` is the dialog's parent.
  explicit DiagnoseDialog(TForm1& form);
  ~DiagnoseDialog() override;
  DiagnoseDialog(const DiagnoseDialog&) = delete;
  DiagnoseDialog& operator=(const DiagnoseDialog&) = delete;

  bool Running() const { return diagnosis_.Active(); }
  // The report as shown.
  QString Report() const;
  QPushButton* CopyButton() const { return copy_; }
  QTextEdit* ReportView() const { return view_; }

 private:
  void Step();
  // After every step: the report, the trace view, and what the watch and the timer wait for.
  void AfterStep();
  void Copy();

  TForm1& form_;
  SteadyClock clock_;
  PosixSerialPort port_;
  UdevDeviceFacts facts_;
  Diagnosis diagnosis_;
  QTimer timer_;
  PortWatch* watch_ = nullptr;
  QTextEdit* view_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace krt
