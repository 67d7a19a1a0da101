#include "ui/port_tips.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>
#include <cstddef>
#include <string>

#include "link/ports.h"
#include "link/udev_device_facts.h"

namespace krt {

PortTips::PortTips(QButtonGroup* items, DeviceTree tree)
    : QObject(items), items_(items), tree_(std::move(tree)) {
  for (QAbstractButton* b : items_->buttons()) b->installEventFilter(this);
}

PortTips::~PortTips() = default;

QString PortTips::Tip(int index) {
  if (!facts_) facts_ = std::make_unique<UdevDeviceFacts>();
  return QString::fromStdString(
      PortTooltip(ListPorts(tree_, facts_.get()), static_cast<std::size_t>(index)));
}

bool PortTips::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const int id = items_->id(qobject_cast<QAbstractButton*>(watched));
    if (id >= 0) {
      // One line per part of the tooltip's line, each kept whole (a path must not break at
      // its slashes); paths and product strings are shown as they are, never as markup.
      QStringList lines = Tip(id).split(QStringLiteral("; "));
      for (QString& line : lines) line = line.toHtmlEscaped();
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                         QStringLiteral("<p style='white-space:pre'>%1</p>")
                             .arg(lines.join(QStringLiteral("<br>"))),
                         static_cast<QWidget*>(watched));
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace krt
