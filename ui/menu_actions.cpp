/*
 * Builds the window's context-menu actions and their shortcuts, and carries out saving and loading
 * settings files, saving the trace and opening a diagnosis. Every file choice goes through Pick,
 * which asks the replaceable picker_ (DialogPick unless replaced) and remembers the folder of the
 * last chosen path for the next request. Files are written through WriteFile, and every failure or
 * note is shown in a modal box by Problem. A settings file is read and parsed in full before any
 * field is touched, so a bad file changes nothing. Diagnose keeps at most one dialog and only
 * brings a running one to the front.
 */
#include "ui/menu_actions.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QSaveFile>
#include <QWidget>
#include <cstdlib>

#include "config/settings.h"
#include "config/settings_file.h"
#include "ui/diagnose_dialog.h"
#include "ui/main.h"

namespace krt {
namespace {

const QString kSettingsFilter = QStringLiteral("Settings files (*.json)");
const QString kTraceFilter = QStringLiteral("Text files (*.txt)");
const QString kAllFilter = QStringLiteral("All files (*)");

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Shown(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// The default picker. Every purpose except loading settings is treated as a save: the suggested
// path is split into the starting folder and a preselected name. For a load, the suggested path is
// the folder itself. A cancel or an empty selection gives an empty string, which callers take as
// "do nothing".
QString DialogPick(QWidget* parent, const MenuActions::FileRequest& request) {
  QFileDialog dialog(parent, request.title);
  const bool saving = request.purpose != MenuActions::Purpose::kLoadSettings;
  dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilters(request.filters);
  dialog.setDefaultSuffix(request.suffix);
  if (saving) {
    const QFileInfo suggested(request.suggested);
    dialog.setDirectory(suggested.absolutePath());
    dialog.selectFile(suggested.fileName());
  } else {
    dialog.setDirectory(request.suggested);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

// Builds a header line with the start time and a line for each restart of the trace, then appends
// the records unchanged. The offset is in seconds: 10800 gives "+03:00", and -16200 gives
// 16200/3600 = 4 and 16200%3600/60 = 30, so "-04:30".
std::string TraceFileText(std::string_view trace, const QDateTime& started, uint32_t generation) {
  // Local time with its offset from UTC, to the millisecond, so that a record's wall-clock
  // time is this plus its own stamp.
  QString when = started.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
  const int offset = started.offsetFromUtc();
  when += QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
                            std::abs(offset) % 3600 / 60);
  std::string text =
      "Trace of krt01-configure; times are milliseconds since the window started at " +
      when.toStdString() + "\n";
  // Generation 0 adds no line. 1 gives "1 time" and 2 gives "2 times".
  if (generation != 0) {
    text += "Earlier records are gone: the trace has started again from its beginning " +
            std::to_string(generation) + (generation == 1 ? " time" : " times") + " since.\n";
  }
  text.append(trace);
  return text;
}

// The actions are children of the form and use window-wide shortcuts, so the keys work whichever
// control has the focus. ActionsContextMenu makes the right-click menu list them in the order they
// are added. The first picker folder is the home directory.
MenuActions::MenuActions(TForm1& form)
    : QObject(&form), form_(form), picker_(DialogPick), folder_(QDir::homePath()) {
  const auto add = [&form](const QString& text, const QKeySequence& keys, auto slot) {
    auto* action = new QAction(text, &form);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &form, slot);
    form.addAction(action);
    return action;
  };
  save_settings_ = add(QStringLiteral("Save settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_S),
                       [this] { SaveSettings(); });
  load_settings_ = add(QStringLiteral("Load settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O),
                       [this] { LoadSettings(); });
  trace_ = add(QStringLiteral("Trace"), QKeySequence(Qt::Key_F12), [this] { form_.ToggleTrace(); });
  save_trace_ = add(QStringLiteral("Save trace\u2026"), QKeySequence(), [this] { SaveTrace(); });
  diagnose_ = add(QStringLiteral("Diagnose\u2026"), QKeySequence(), [this] { Diagnose(); });
  form.setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MenuActions::SetLoadEnabled(bool on) {
  load_settings_->setEnabled(on);
}

QString MenuActions::Pick(Purpose purpose, const QString& title, const QString& name,
                          const QStringList& filters, const QString& suffix) {
  // With no name the suggestion is the folder alone, as a load needs. With a name it is the full
  // path of that name inside the folder.
  const QString suggested = name.isEmpty() ? folder_ : QDir(folder_).filePath(name);
  const QString path = picker_(&form_, FileRequest{purpose, title, suggested, filters, suffix});
  // Only an accepted choice moves folder_. A cancel leaves the next dialog starting where this one
  // did.
  if (!path.isEmpty()) folder_ = QFileInfo(path).absolutePath();
  return path;
}

void MenuActions::Problem(const QString& title, const QString& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, &form_);
  box.exec();
}

bool MenuActions::WriteFile(const QString& title, const QString& path, const std::string& bytes) {
  // Written beside the old file and renamed over it, so a failure leaves the old one whole.
  QSaveFile file(path);
  // The steps short-circuit, so a short write never reaches commit(). An uncommitted QSaveFile
  // discards its temporary file, and errorString gives the first step that failed.
  const bool done = file.open(QIODevice::WriteOnly) &&
                    file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                        static_cast<qint64>(bytes.size()) &&
                    file.commit();
  if (!done) {
    Problem(title, QStringLiteral("Cannot save %1:\n%2").arg(Shown(path), file.errorString()));
  }
  return done;
}

void MenuActions::SaveSettings() {
  const QString title = QStringLiteral("Save settings");
  const QString path = Pick(Purpose::kSaveSettings, title, QStringLiteral("krt01-settings.json"),
                            {kSettingsFilter, kAllFilter}, QStringLiteral("json"));
  if (path.isEmpty()) return;
  // The conversion gives both the settings as Set would send them and notes where they differ from
  // the shown text. A formatting error is reported before any file is created.
  const config::SettingsFromFields read = config::SettingsFromFieldTexts(form_.CurrentFieldTexts());
  const config::Result<std::string> text = config::FormatSettingsFile(read.settings);
  if (!text) {
    Problem(title,
            QStringLiteral("Cannot save %1:\n%2").arg(Shown(path), FromUtf8(text.error.message)));
    return;
  }
  // The notes box appears only after a successful write. A failed write has already shown its own
  // box.
  if (!WriteFile(title, path, *text.value) || read.notes.empty()) return;
  // Saved as Set would send it; the user should know where that differs from what is shown.
  QStringList notes;
  for (const std::string& note : read.notes) notes << FromUtf8(note);
  Problem(
      title,
      QStringLiteral("Saved %1.\nNot every field was saved as shown, but as Set would send it:\n%2")
          .arg(Shown(path), notes.join(QLatin1Char('\n'))),
      QMessageBox::Information);
}

void MenuActions::LoadSettings() {
  // Checked here too, so a call that does not come through the action still honours
  // SetLoadEnabled.
  if (!load_settings_->isEnabled()) return;
  const QString title = QStringLiteral("Load settings");
  const QString path = Pick(Purpose::kLoadSettings, title, QString(), {kSettingsFilter, kAllFilter},
                            QStringLiteral("json"));
  if (path.isEmpty()) return;
  const auto refuse = [&](const std::string& problem) {
    Problem(title, QStringLiteral("Cannot load %1:\n%2\n\nNo field was changed.")
                       .arg(Shown(path), FromUtf8(problem)));
  };
  // A FIFO without a writer, or a device, would hold the window in open() or read().
  const config::Result<std::string> text =
      config::ReadFileBounded(QFile::encodeName(path).toStdString(), config::kMaxSettingsFileSize,
                              config::FileKinds::kRegularOnly);
  // refuse returns void, so this returns from LoadSettings right after the box is shown.
  if (!text) return refuse(text.error.message);
  const config::Result<config::Settings> settings = config::ParseSettingsFile(*text.value);
  if (!settings) return refuse(settings.error.message);
  // Reached only after both the read and the parse succeeded, which is what lets refuse say that
  // no field was changed.
  form_.LoadFieldTexts(config::FieldTextsFromSettings(*settings.value));
}

void MenuActions::SaveTrace() {
  // The suggested name carries the current local date and time to the second, so repeated saves in
  // one folder suggest different names.
  const QString name =
      QDateTime::currentDateTime().toString(QStringLiteral("'krt01-trace-'yyyyMMdd-HHmmss'.txt'"));
  const QString path = Pick(Purpose::kSaveTrace, QStringLiteral("Save trace"), name,
                            {kTraceFilter, kAllFilter}, QStringLiteral("txt"));
  if (path.isEmpty()) return;
  WriteFile(QStringLiteral("Save trace"), path, form_.TraceFileText());
}

DiagnoseDialog* MenuActions::Diagnosis() const {
  return diagnosis_.data();
}

void MenuActions::Diagnose() {
  // A running diagnosis is only brought to the front. Otherwise a new one starts only while the
  // window's sequencer is idle and starts are not stopped, and the finished dialog is deleted
  // first.
  if (diagnosis_ && diagnosis_->Running()) {
    diagnosis_->show();
    diagnosis_->raise();
    diagnosis_->activateWindow();
    return;
  }
  if (form_.Exchange().Busy() || form_.StartsStopped()) return;
  delete diagnosis_.data();
  diagnosis_ = new DiagnoseDialog(form_);
  diagnosis_->show();
}

}  // namespace krt
