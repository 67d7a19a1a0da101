/*
 * Converts the CP1251 title text to a UTF-8 QString, and names the application, desktop entry and
 * window icon before any window exists.
 */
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
  // Latin-1 is enough here because the name is plain ASCII.
  const QString name = QString::fromLatin1(kApplicationName);
  app.setApplicationName(name);
  app.setDesktopFileName(name);
  app.setWindowIcon(WindowIcon());
}

}  // namespace krt
