#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "link/com_names.h"

class QButtonGroup;
class QEvent;

namespace krt {

class DeviceFactsSource;

// Answers tooltip requests on the port selector's items. The tooltip of item n (COM n+1) is
// PortTooltip of the ports as they stand at that moment (ListPorts over `tree`, with what udev
// knows about each device): the device the name maps to, its product name, USB ids and
// driver, a console mark or who holds it, and the devices the automatic numbering skipped and
// why; each of its parts on a line of its own. Nothing is looked up before the first tooltip
// is asked for, and everything afresh each time, so a device plugged in while the window is
// open shows. A child of `items`; it watches every button the group holds when it is made, by
// the button's id.
class PortTips : public QObject {
  Q_OBJECT

 public:
  explicit PortTips(QButtonGroup* items, DeviceTree tree = {});
  ~PortTips() override;

  // The tooltip of item `index` now, as plain text, one element per line.
  QStringList Tip(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QButtonGroup* items_;
  DeviceTree tree_;
  std::unique_ptr<DeviceFactsSource> facts_;  // made for the first tooltip
};

}  // namespace krt
