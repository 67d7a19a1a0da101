#include "link/udev_device_facts.h"

#include <libudev.h>
#include <sys/stat.h>

#include <string_view>

namespace krt {
namespace {

std::string Attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value ? value : "";
}

}  // namespace

UdevDeviceFacts::UdevDeviceFacts() : udev_(udev_new()) {}

UdevDeviceFacts::~UdevDeviceFacts() {
  if (udev_) udev_unref(udev_);
}

DeviceFacts UdevDeviceFacts::Lookup(const std::string& path) const {
  DeviceFacts facts;
  struct stat info {};
  if (!udev_ || ::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return facts;
  udev_device* tty = udev_device_new_from_devnum(udev_, 'c', info.st_rdev);
  if (!tty) return facts;

  // Parents belong to their child: only the tty itself is released. The serial core's own
  // "serial-base" devices (Linux 6.5 on) stand between a UART and its driver and say nothing.
  for (udev_device* d = tty; d != nullptr; d = udev_device_get_parent(d)) {
    const char* subsystem = udev_device_get_subsystem(d);
    if (subsystem && std::string_view(subsystem) == "serial-base") continue;
    if (const char* driver = udev_device_get_driver(d)) {
      facts.driver = driver;
      break;
    }
  }
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    facts.vendor_id = Attribute(usb, "idVendor");
    facts.product_id = Attribute(usb, "idProduct");
    facts.manufacturer = Attribute(usb, "manufacturer");
    facts.product = Attribute(usb, "product");
    facts.serial = Attribute(usb, "serial");
  }
  udev_device_unref(tty);
  return facts;
}

}  // namespace krt
