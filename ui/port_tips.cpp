#include "ui/port_tips.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>
#include <optional>
#include <string>

#include "link/com_names.h"

namespace krt {

QString PortTip(int index) {
  const std::optional<std::string> path =
      ResolveComName("COM" + std::to_string(index + 1), DeviceTree{});
  return path ? QString::fromStdString(*path) : QStringLiteral("no device");
}

PortTips::PortTips(QButtonGroup* items) : QObject(items), items_(items) {
  for (QAbstractButton* b : items_->buttons()) b->installEventFilter(this);
}

bool PortTips::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const int id = items_->id(qobject_cast<QAbstractButton*>(watched));
    if (id >= 0) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), PortTip(id),
                         static_cast<QWidget*>(watched));
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace krt
