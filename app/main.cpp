// The program entry: the command line, the display check, the application object, the window,
// the message loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/startup.h"
#include "trace/utf8.h"
#include "ui/main.h"
#include "ui/signal_quit.h"

namespace {

constexpr const char* kProgram = krt::kApplicationName;

// The standard error display: the message, captioned with the application title.
void ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, krt::AppTitle(), message, QMessageBox::Ok);
  box.exec();
}

// Shows an exception that escapes an event handler and lets the loop go on.
class Application final : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
      ShowException(QStringLiteral("Unknown exception"));
    }
    return false;
  }
};

using krt::app::kQtOptions;
using krt::app::QtOption;

// The platform asked for, by -platform or else QT_QPA_PLATFORM; empty for Qt's default.
QString platform_choice;

// A word of the command line as a message shows it: control bytes escaped, cut short.
std::string Shown(const QString& word) {
  return krt::PrintableText(word.toLocal8Bit().toStdString(), 40);
}

// What is wrong with the command line, in the words krt01 and krt01-sim use rather than the
// parser's own.
std::string UsageError(const QCommandLineParser& parser, const QStringList& args) {
  // The option as it was typed, with its dashes: "--bogus", "-x".
  const auto typed = [&args](const QString& name) {
    for (const QString& arg : args.mid(1)) {
      const QString bare = arg.section(QLatin1Char('='), 0, 0);
      if (bare == QLatin1Char('-') + name || bare == QStringLiteral("--") + name) return bare;
    }
    return QStringLiteral("--") + name;
  };
  if (!parser.unknownOptionNames().isEmpty()) {
    return "unknown option " + Shown(typed(parser.unknownOptionNames().first()));
  }
  const QString text = parser.errorText();
  const QString missing = QStringLiteral("Missing value after '");
  if (text.startsWith(missing)) {
    const QString option = text.mid(missing.size()).section(QLatin1Char('\''), 0, 0);
    return Shown(option) + " needs a value";
  }
  return Shown(text);
}

// The command line is read before any application object exists, so that --help, --version
// and a mistake are answered without a display. Returns the exit status when the program is
// to end here.
std::optional<int> HandleCommandLine(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Sets and checks the settings of a KRT-01 signal generator on a serial port: the\n"
      "frequencies F1-F4, the output level, the operating mode, the label, the generator\n"
      "number and the sync frequency, with the battery charge. In the window, Set writes\n"
      "them and Check reads them back; each command is one exchange on the port chosen\n"
      "as COM1-COM4."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);
  // Qt spells its options with one dash: "-platform" is one option, not seven letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const QtOption& o : kQtOptions) {
    QCommandLineOption option(QString::fromLatin1(o.name));
    if (o.takes_value) option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  std::optional<std::string> error;
  if (!parser.parse(args)) {
    error = UsageError(parser, args);
  } else if (!parser.positionalArguments().isEmpty()) {
    error = "unexpected argument \"" + Shown(parser.positionalArguments().first()) + "\"";
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error->c_str(), kProgram);
    // As krt01 and krt01-sim: 1 for any usage error.
    return 1;
  }
  if (parser.isSet(help)) {
    // Without an application object Qt cannot know the program's name for the usage line.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options]").arg(QLatin1String(kProgram)));
    std::fputs(qPrintable(text), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\n%s\n", kProgram, KRT01_VERSION, KRT01_COPYRIGHT);
    return 0;
  }
  platform_choice = parser.isSet(QStringLiteral("platform"))
                        ? parser.value(QStringLiteral("platform"))
                        : qEnvironmentVariable("QT_QPA_PLATFORM");
  return std::nullopt;
}

bool IsUnset(const char* name) {
  return qEnvironmentVariableIsEmpty(name);
}

const char* Shown(const char* name) {
  return IsUnset(name) ? "unset" : std::getenv(name);
}

// Qt gives up with a core dump when no display can be opened. The usual case, no display at
// all, is told before the application object exists. A platform chosen with -platform or
// QT_QPA_PLATFORM is left to Qt (offscreen needs no display); if it cannot start, Qt's fatal
// message is turned into one line and exit status 1 by the start-up message handler below.
bool HaveDisplay() {
  if (!platform_choice.isEmpty()) return true;
  if (!IsUnset("DISPLAY") || !IsUnset("WAYLAND_DISPLAY")) return true;
  std::fprintf(stderr, "%s: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n", kProgram);
  return false;
}

// Qt's messages while the application object is built. They are held back, so that a failed
// start prints one line, and passed on once the start has succeeded.
struct HeldMessage {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};
QtMessageHandler previous_handler = nullptr;
std::mutex held_mutex;  // Qt's threads may log while the application object is built
std::vector<HeldMessage> held_messages;

void StartUpMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::string platform = platform_choice.isEmpty()
                                     ? "Qt's default platform"
                                     : "the Qt platform '" + platform_choice.toStdString() + "'";
    std::fprintf(stderr,
                 "%s: cannot open a display: %s did not start (DISPLAY %s, WAYLAND_DISPLAY %s)\n",
                 kProgram, platform.c_str(), Shown("DISPLAY"), Shown("WAYLAND_DISPLAY"));
    std::fflush(stderr);
    // The application object is half built: nothing may run on the way out.
    std::_Exit(1);
  }
  const std::lock_guard<std::mutex> lock(held_mutex);
  held_messages.push_back(
      {type, context.file, context.function, context.category, context.line, text});
}

void PassOnHeldMessages() {
  qInstallMessageHandler(previous_handler);
  const std::lock_guard<std::mutex> lock(held_mutex);
  for (const HeldMessage& m : held_messages) {
    const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                     m.category.constData());
    previous_handler(m.type, context, m.text);
  }
  held_messages.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto status = HandleCommandLine(argc, argv)) return *status;
  if (!HaveDisplay()) return 1;
  try {
    previous_handler = qInstallMessageHandler(StartUpMessageHandler);
    Application app(argc, argv);
    PassOnHeldMessages();
    krt::SetUpApplication(app);
    try {
      krt::TForm1 form;
      krt::Form1 = &form;
      // SIGTERM, SIGINT and SIGHUP start no other exchange and let the one under way end (a
      // diagnosis's too), then quit with 128 + N.
      const krt::SignalQuit on_signal(
          form, [&form] { form.StopStarting(); }, [&form] { return form.ExchangeUnderWay(); },
          [](int status) { QCoreApplication::exit(status); });
      form.show();
      const int status = app.exec();
      krt::Form1 = nullptr;
      return status;
    } catch (const std::exception& e) {
      krt::Form1 = nullptr;
      app.setApplicationDisplayName(krt::AppTitle());
      ShowException(QString::fromUtf8(e.what()));
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "krt01-configure: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "krt01-configure: unknown exception\n";
  }
  return 1;
}
