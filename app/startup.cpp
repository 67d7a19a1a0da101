#include "app/startup.h"

#include <QApplication>
#include <QIcon>

#include "trace/cp1251.h"
#include "trace/messages.h"

namespace krt {

QString AppTitle() {
  return QString::fromStdString(Cp1251ToUtf8(msg::kAppTitle));
}

void SetUpApplication(QApplication& app) {
  app.setApplicationName(AppTitle());
  app.setDesktopFileName(QStringLiteral("krt01-configure"));
  app.setWindowIcon(QIcon(QStringLiteral(":/krt01-configure.svg")));
}

}  // namespace krt
