#include "link/udev_device_facts.h"

#include <dlfcn.h>
#include <libudev.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>

namespace krt {

// libudev is opened on first use rather than linked: the window only needs it when a port's
// tooltip is shown and krt01 only for its ports listing, while a linked library is mapped and
// relocated at every start. The header gives the functions' types; the library gives them.
struct UdevDeviceFacts::Api {
  decltype(&udev_new) new_context = nullptr;
  decltype(&udev_unref) unref_context = nullptr;
  decltype(&udev_device_new_from_devnum) device_from_devnum = nullptr;
  decltype(&udev_device_get_parent) parent = nullptr;
  decltype(&udev_device_get_parent_with_subsystem_devtype) parent_with_subsystem = nullptr;
  decltype(&udev_device_get_subsystem) subsystem = nullptr;
  decltype(&udev_device_get_driver) driver = nullptr;
  decltype(&udev_device_get_sysattr_value) sysattr_value = nullptr;
  decltype(&udev_device_unref) unref_device = nullptr;
};

namespace {

template <typename F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

std::optional<UdevDeviceFacts::Api> Load() {
  void* library = dlopen("libudev.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return std::nullopt;
  UdevDeviceFacts::Api api;
  const bool complete = Resolve(library, "udev_new", api.new_context) &&
                        Resolve(library, "udev_unref", api.unref_context) &&
                        Resolve(library, "udev_device_new_from_devnum", api.device_from_devnum) &&
                        Resolve(library, "udev_device_get_parent", api.parent) &&
                        Resolve(library, "udev_device_get_parent_with_subsystem_devtype",
                                api.parent_with_subsystem) &&
                        Resolve(library, "udev_device_get_subsystem", api.subsystem) &&
                        Resolve(library, "udev_device_get_driver", api.driver) &&
                        Resolve(library, "udev_device_get_sysattr_value", api.sysattr_value) &&
                        Resolve(library, "udev_device_unref", api.unref_device);
  if (!complete) {
    dlclose(library);
    return std::nullopt;
  }
  return api;
}

// Loaded once; the library then stays for the program's life. Null when it is missing or
// lacks a function.
const UdevDeviceFacts::Api* TheApi() {
  static const std::optional<UdevDeviceFacts::Api> api = Load();
  return api ? &*api : nullptr;
}

}  // namespace

UdevDeviceFacts::UdevDeviceFacts() : api_(TheApi()), udev_(api_ ? api_->new_context() : nullptr) {}

UdevDeviceFacts::~UdevDeviceFacts() {
  if (udev_) api_->unref_context(udev_);
}

DeviceFacts UdevDeviceFacts::Lookup(const std::string& path) const {
  DeviceFacts facts;
  struct stat info {};
  if (!udev_ || ::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return facts;
  udev_device* tty = api_->device_from_devnum(udev_, 'c', info.st_rdev);
  if (!tty) return facts;
  const auto attribute = [this](udev_device* device, const char* name) -> std::string {
    const char* value = api_->sysattr_value(device, name);
    return value ? value : "";
  };

  // Parents belong to their child: only the tty itself is released. The serial core's own
  // "serial-base" devices (Linux 6.5 on) stand between a UART and its driver and say nothing.
  for (udev_device* d = tty; d != nullptr; d = api_->parent(d)) {
    const char* subsystem = api_->subsystem(d);
    if (subsystem && std::string_view(subsystem) == "serial-base") continue;
    if (const char* driver = api_->driver(d)) {
      facts.driver = driver;
      break;
    }
  }
  if (udev_device* usb = api_->parent_with_subsystem(tty, "usb", "usb_device")) {
    facts.vendor_id = attribute(usb, "idVendor");
    facts.product_id = attribute(usb, "idProduct");
    facts.manufacturer = attribute(usb, "manufacturer");
    facts.product = attribute(usb, "product");
    facts.serial = attribute(usb, "serial");
  }
  api_->unref_device(tty);
  return facts;
}

}  // namespace krt
