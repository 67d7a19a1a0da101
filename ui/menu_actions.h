#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QAction;
class QWidget;

namespace krt {

class DiagnoseDialog;
class TForm1;

// The text "Save trace…" writes: one line with the wall-clock time at which the trace's
// times start ("Trace of krt01-configure; times are milliseconds since the window started at
// 2025-01-31T14:03:07.123+01:00"), a second line when the trace has started again from its
// beginning since (`generation` above 0: earlier records are gone), then `trace` (UTF-8) as
// it is.
std::string TraceFileText(std::string_view trace, const QDateTime& started, uint32_t generation);

// The window's context menu and its shortcuts, as actions of the window (shortcuts active
// while the window is the active one): "Save settings…" (Ctrl+S), "Load settings…"
// (Ctrl+O), "Trace" (F12, the trace view opens or closes), "Save trace…" and "Diagnose…"
// (ui/diagnose_dialog.h, on the selected port).
//
// Save writes the fields as the Set buttons would read them in the settings-file format; where
// that differs from what a field shows (a text still being typed: "75,000" is saved as 65 MHz),
// a box says so after the file is written. Load reads a settings file and fills the fields with
// it through the window, and sends nothing. A file that cannot be read, parsed or written gives
// a warning box that names the file and the problem; a refused file changes no field.
class MenuActions : public QObject {
  Q_OBJECT

 public:
  enum class Purpose { kSaveSettings, kLoadSettings, kSaveTrace };
  struct FileRequest {
    Purpose purpose;
    QString title;  // "Save settings"
    // Saving: a full path, in the last folder used (first the home folder). Loading: that
    // folder.
    QString suggested;
    QStringList filters;
    QString suffix;  // added to a name typed without one, when saving
  };
  // Asks for a file name; empty when the user cancels.
  using FilePicker = std::function<QString(QWidget* parent, const FileRequest& request)>;

  // Adds the actions to `form`, which must outlive this object, and makes them its context
  // menu.
  explicit MenuActions(TForm1& form);

  // Replaces the file dialog (tests).
  void SetFilePicker(FilePicker picker) { picker_ = std::move(picker); }

  void SaveSettings();
  void LoadSettings();
  void SaveTrace();
  // Starts a diagnosis in a dialog of its own; while one runs, brings its dialog up instead.
  // Does nothing while an exchange of the window runs, which holds the port, nor once the
  // window starts no more exchanges (TForm1::StopStarting).
  void Diagnose();
  // While off, "Load settings…" is greyed and does nothing (a Check is about to fill the
  // fields).
  void SetLoadEnabled(bool on);

  QAction* SaveSettingsAction() const { return save_settings_; }
  QAction* LoadSettingsAction() const { return load_settings_; }
  QAction* TraceAction() const { return trace_; }
  QAction* SaveTraceAction() const { return save_trace_; }
  QAction* DiagnoseAction() const { return diagnose_; }
  // The last diagnosis's dialog, null before the first.
  DiagnoseDialog* Diagnosis() const;

 private:
  QString Pick(Purpose purpose, const QString& title, const QString& name,
               const QStringList& filters, const QString& suffix);
  // Writes `bytes` to `path` whole or not at all; on failure the box, and false.
  bool WriteFile(const QString& title, const QString& path, const std::string& bytes);
  void Problem(const QString& title, const QString& text,
               QMessageBox::Icon icon = QMessageBox::Warning);

  TForm1& form_;
  FilePicker picker_;
  QString folder_;  // of the last file picked
  QAction* save_settings_ = nullptr;
  QAction* load_settings_ = nullptr;
  QAction* trace_ = nullptr;
  QAction* save_trace_ = nullptr;
  QAction* diagnose_ = nullptr;
  QPointer<DiagnoseDialog> diagnosis_;
};

}  // namespace krt
