#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace krt::config {

// The bench file: one configuration for several generators, each on its own port, each with
// the values in which it differs (docs/bench-file.md).
//
//   {
//     "format": 1,
//     "settings": {"f1": 12.25, "level": 99.9, "mode": "pilot", "sync": 4.875},
//     "generators": [
//       {"port": "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
//        "number": 1, "label": "BENCH 1"},
//       {"port": "COM2", "number": 2, "label": "BENCH 2"}
//     ]
//   }
//
// "settings" takes any key of the settings file but "format" and "battery" (a generator's
// charge is read, never written); so does each generator, whose values replace the shared
// ones (null: that value is not set on this generator). "port" is COM1-COM4 or an absolute
// device path.

inline constexpr int kBenchFormat = 1;
inline constexpr std::size_t kMaxBenchGenerators = 64;

struct BenchGenerator {
  std::size_t entry;  // its place in "generators", from 1
  std::string port;   // as written: "COM2", "/dev/serial/by-id/..."
  Settings wanted;    // the shared values with its own over them
};

// What `krt01 apply` reads: a bench file, or a settings file whose values every port given
// gets.
struct ApplyFile {
  bool bench = false;                      // a bench file: the file has "generators"
  Settings settings;                       // a settings file's values
  std::vector<BenchGenerator> generators;  // a bench file's
};

// The text of a bench file or a settings file, told apart by its "generators" key. A settings
// file is read as ParseSettingsFile reads it. A bench file is used whole or not at all, with
// the settings file's limits and JSON messages; its errors name the generator entry and the
// key ("generator 2 (/dev/ttyUSB1): label: 17 characters, at most 16", "settings: f1: 75 MHz
// is outside 5 to 65 MHz (0 is off)"): an unknown key; a "format" not 1; "settings" not an
// object; "generators" not a list of 1 to kMaxBenchGenerators objects; a generator without a
// "port", or one that is not COM1-COM4 or an absolute path; a value refused as the settings
// file refuses it; "battery" anywhere. Two entries naming the same device are found by the
// caller, which can resolve links.
Result<ApplyFile> ParseApplyFile(std::string_view text);

}  // namespace krt::config
