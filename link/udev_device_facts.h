#pragma once

#include <string>

#include "link/ports.h"

struct udev;

namespace krt {

// DeviceFacts from libudev: the USB ids and strings of the USB device a tty hangs on (read
// from sysfs through udev, so no udev daemon is needed) and the driver of the nearest parent
// device that has one ("ftdi_sio", "cdc_acm", "serial" for an on-board UART). A device that is not
// a character device, or that udev does not know (a pseudo-terminal has no parent), gives empty
// facts. libudev (libudev.so.1) is loaded when the first object is made, not at start; where it
// is missing, every lookup is empty.
class UdevDeviceFacts final : public DeviceFactsSource {
 public:
  UdevDeviceFacts();
  ~UdevDeviceFacts() override;
  UdevDeviceFacts(const UdevDeviceFacts&) = delete;
  UdevDeviceFacts& operator=(const UdevDeviceFacts&) = delete;

  DeviceFacts Lookup(const std::string& path) const override;

  struct Api;  // the library's functions

 private:
  const Api* api_;     // null when libudev could not be loaded
  struct udev* udev_;  // null when libudev could not start: every lookup is then empty
};

}  // namespace krt
