#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krt {

// Where COM names are looked up. Tests point these at a fake tree.
struct DeviceTree {
  std::string dev_dir = "/dev";
  std::string sys_tty_dir = "/sys/class/tty";
  // Returns the value of an environment variable, or nullptr.
  std::function<const char*(const char*)> getenv = [](const char* name) -> const char* {
    return std::getenv(name);
  };
};

// The serial devices present, in COM order: /dev/ttyUSB*, then /dev/ttyACM*, then the
// /dev/ttyS* with a real UART behind them (the kernel reports a UART type other than 0 in
// <sys_tty_dir>/ttySn/type), each group in numeric order.
std::vector<std::string> ListSerialDevices(const DeviceTree& tree);

// The device path for "COM1".."COM4": KRT01_COM1..KRT01_COM4 when set and not empty,
// otherwise element n - 1 of ListSerialDevices. Nothing for an unknown name or a COM number
// with no device behind it.
std::optional<std::string> ResolveComName(std::string_view com_name, const DeviceTree& tree);

}  // namespace krt
