#pragma once

#include <QObject>
#include <QString>

class QButtonGroup;
class QEvent;

namespace krt {

// The tooltip of port item n (COM n+1): the device path that name stands for at this
// moment, through the same COM table the port opens by, or "no device".
QString PortTip(int index);

// Answers tooltip requests on the port selector's items with PortTip, asked afresh each time,
// so a device plugged in while the window is open shows. A child of `items`; it watches every
// button the group holds when it is made, by the button's id.
class PortTips : public QObject {
  Q_OBJECT

 public:
  explicit PortTips(QButtonGroup* items);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QButtonGroup* items_;
};

}  // namespace krt
