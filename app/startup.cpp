#include "app/startup.h"

#include <QApplication>
#include <QPixmap>

#include "trace/cp1251.h"
#include "trace/messages.h"

namespace krt {

QString AppTitle() {
  return QString::fromStdString(Cp1251ToUtf8(msg::kAppTitle));
}

QIcon WindowIcon() {
  // Pixmaps added one by one, each named PNG: no icon engine is looked for, and the image
  // format is not guessed by asking every image plugin.
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    icon.addPixmap(QPixmap(QStringLiteral(":/icons/krt01-configure-%1.png").arg(size), "PNG"));
  }
  return icon;
}

void SetUpApplication(QApplication& app) {
  app.setApplicationName(AppTitle());
  app.setDesktopFileName(QStringLiteral("krt01-configure"));
  app.setWindowIcon(WindowIcon());
}

}  // namespace krt
