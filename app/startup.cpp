#include "app/startup.h"

#include <QApplication>

#include "app/window_icon.h"
#include "trace/cp1251.h"
#include "trace/messages.h"

namespace krt {

QString AppTitle() {
  return QString::fromStdString(Cp1251ToUtf8(msg::kAppTitle));
}

void SetUpApplication(QApplication& app) {
  app.setApplicationName(AppTitle());
  app.setDesktopFileName(QStringLiteral("krt01-configure"));
  app.setWindowIcon(WindowIcon());
}

}  // namespace krt
