#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "link/com_names.h"

// COM1..COM4 as they stand now, with what the system knows about each device: for the COM
// tooltips and `krt01 ports`. Nothing here opens a device that no process has open.
namespace krt {

// What the system knows about a serial device. Every field is empty when unknown; the USB
// fields are empty for a device that is not on USB.
struct DeviceFacts {
  std::string vendor_id;     // USB vendor id, four hex digits: "0403"
  std::string product_id;    // USB product id: "6001"
  std::string manufacturer;  // the USB strings, as the device reports them: "FTDI"
  std::string product;       // "FT232R USB UART"
  std::string serial;        // "A50285BI"
  std::string driver;        // the kernel driver behind the tty: "ftdi_sio", "cdc_acm"
};

// Where DeviceFacts come from: UdevDeviceFacts (link/udev_device_facts.h) on the system, a
// fake in tests.
class DeviceFactsSource {
 public:
  virtual ~DeviceFactsSource() = default;
  // The facts about the device at `path` (a device node, or a link to one); all empty when
  // nothing is known.
  virtual DeviceFacts Lookup(const std::string& path) const = 0;
};

// One COM name now.
struct PortStatus {
  ComMapping mapping;    // the COM name, the device it maps to and whether from KRT01_COMn
  std::string by_id;     // the <dev_dir>/serial/by-id link that leads to the device, or empty
  DeviceFacts facts;     // empty without a DeviceFactsSource or a device
  bool console = false;  // the device is an active kernel console
  // Who holds the device, empty when nobody is seen to: a live UUCP lock file ("lock file
  // /run/lock/LCK..ttyUSB0 of minicom (pid 812)"), then an flock or other lock in
  // <proc_dir>/locks ("locked by ..."), then the terminal's exclusive mode ("exclusive mode,
  // open in ..."). This program mid-exchange counts too.
  std::string busy;
  // The processes with the device open, "cat (pid 4711)", as far as this user may see into
  // <proc_dir> (all of them for root, one's own otherwise).
  std::vector<std::string> open_in;
};

struct PortsReport {
  std::vector<PortStatus> ports;       // COM1..COM4, in order
  std::vector<SkippedDevice> skipped;  // devices the automatic numbering passed over
};

// COM1..COM4 as DescribeComNames maps them, each with its by-id link, `facts` (when given),
// console mark, holder and openers. Only files are read: lock files, <proc_dir>/locks and the
// descriptor links under <proc_dir>/<pid>/fd. A device that some process has open is opened
// once, without blocking, to ask whether it is in exclusive mode (TerminalExclusive); a device
// nobody has open is never opened, since that would raise and drop its DTR and RTS lines.
PortsReport ListPorts(const DeviceTree& tree, const DeviceFactsSource* facts);

// The same for any devices: each mapping's device described as ListPorts describes a COM
// port's (a mapping may have an empty com_name, for a device no COM name maps to).
std::vector<PortStatus> DescribePorts(const DeviceTree& tree,
                                      const std::vector<ComMapping>& mappings,
                                      const DeviceFactsSource* facts);

// What the system knows about a device, in one phrase with its strings made printable:
// "FT232R USB UART (0403:6001, serial A50285BI, ftdi_sio)"; empty when nothing is known.
std::string FactsText(const DeviceFacts& facts);

// One line about a port, with its paths and strings made printable:
//   "COM1: /dev/ttyUSB0 — FT232R USB UART (0403:6001, serial A50285BI, ftdi_sio)"
//   "COM2: /tmp/krt01 (KRT01_COM2); busy: lock file /run/lock/LCK..pts_3 of minicom (pid 812)"
//   "COM3: /dev/ttyS0 (KRT01_COM3); kernel console; open in agetty (pid 530)"
//   "COM4: no device"
std::string PortLine(const PortStatus& port);

// The tooltip of COM item `index` (0 for COM1), one line per element: the parts of PortLine
// that it separates with "; " ("COM3: /dev/ttyS0 (KRT01_COM3)", "kernel console", "open in
// agetty (pid 530)"), the stable name where there is one ("by-id: /dev/serial/by-id/..."),
// and, for a port numbered automatically, the devices the numbering skipped ("skipped:
// /dev/ttyS0 (kernel console)"). Empty for an index past the report.
std::vector<std::string> PortTooltip(const PortsReport& report, std::size_t index);

// The report as text for a terminal: PortLine for each port, each followed by an indented
// "by-id: ..." line when it has one, then one "skipped: <device> (<reason>)" line for each
// skipped device. Every line ends in a newline.
std::string FormatPorts(const PortsReport& report);

}  // namespace krt
