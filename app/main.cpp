// The program entry: the application object, the window, the message loop.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <exception>
#include <iostream>

#include "trace/cp1251.h"
#include "trace/messages.h"
#include "ui/main.h"

namespace {

QString AppTitle() {
  return QString::fromStdString(krt::Cp1251ToUtf8(krt::msg::kAppTitle));
}

// The standard error display: the message, captioned with the application title.
void ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, AppTitle(), message, QMessageBox::Ok);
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

}  // namespace

int main(int argc, char* argv[]) {
  try {
    Application app(argc, argv);
    // Only the name is set for good: Qt would append a display name to every window caption.
    app.setApplicationName(AppTitle());
    app.setDesktopFileName(QStringLiteral("krt01-configure"));
    app.setWindowIcon(QIcon(QStringLiteral(":/krt01-configure.svg")));
    try {
      krt::TForm1 form;
      krt::Form1 = &form;
      form.show();
      const int status = app.exec();
      krt::Form1 = nullptr;
      return status;
    } catch (const std::exception& e) {
      krt::Form1 = nullptr;
      app.setApplicationDisplayName(AppTitle());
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
