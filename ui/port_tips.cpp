/*
 * Answers each tooltip event on a group button with the lines Tip builds from the ports listed at
 * that moment, HTML-escaped and joined into one paragraph that keeps every line unwrapped. Tip
 * makes the udev facts source on its first call and keeps it, while the port list itself is read
 * again on every call.
 */
#include "ui/port_tips.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>
#include <cstddef>
#include <string>
#include <vector>

#include "link/ports.h"
#include "link/udev_device_facts.h"

namespace krt {

PortTips::PortTips(QButtonGroup* items, DeviceTree tree)
    : QObject(items), items_(items), tree_(std::move(tree)) {
  for (QAbstractButton* b : items_->buttons()) b->installEventFilter(this);
}

PortTips::~PortTips() = default;

QStringList PortTips::Tip(int index) {
  if (!facts_) facts_ = std::make_unique<UdevDeviceFacts>();
  QStringList lines;
  for (const std::string& line :
       PortTooltip(ListPorts(tree_, facts_.get()), static_cast<std::size_t>(index))) {
    lines << QString::fromStdString(line);
  }
  return lines;
}

bool PortTips::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // id() gives -1 for a watched object that is no button of the group, and that event goes on to
    // the default handling.
    const int id = items_->id(qobject_cast<QAbstractButton*>(watched));
    if (id >= 0) {
      // Each line kept whole (a path must not break at its slashes); paths and product
      // strings are shown as they are, never as markup.
      QStringList lines = Tip(id);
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
