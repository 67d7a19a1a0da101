/*
 * Tests ListPorts, which gives each COM name a device and gathers what is known about it: facts
 * from a DeviceFactsSource, a stable by-id link, whether it is a kernel console, whether something
 * holds it, and who has it open. The tests also cover the formatters FormatPorts, PortLine and
 * PortTooltip, the /proc/locks parser, and UdevDeviceFacts. Most tests build a fake /dev, /sys,
 * /proc and lock folder with FakeDeviceTree; one uses the real /proc with a pseudo-terminal and a
 * PosixSerialPort. The listing must only read: lock files, flocks and exclusive mode are left as
 * they were found.
 */
#include "link/ports.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "link/posix_serial_port.h"
#include "link/proc_view.h"
#include "link/udev_device_facts.h"
#include "link/uucp_lock.h"
#include "tests/support/descriptors.h"
#include "tests/support/device_tree.h"
#include "tests/support/fake_clock.h"
#include "tests/support/holding_child.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::CountOpenFds;
using testing::DeadPid;
using testing::HoldingChild;
using testing::TempDir;

class FakeFacts final : public DeviceFactsSource {
 public:
  // Looks up the exact path and returns an empty DeviceFacts for any path it does not know, so a
  // device with no entry shows no product, ids or driver.
  DeviceFacts Lookup(const std::string& path) const override {
    auto it = facts.find(path);
    return it == facts.end() ? DeviceFacts{} : it->second;
  }
  std::map<std::string, DeviceFacts> facts;
};

// The fields appear in the formatted lines in this order: vendor id, product id, the third field,
// product, serial and driver. The third field is what a line shows when the product is empty.
const DeviceFacts kFtdi{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio"};

// A /dev, /sys/class/tty, /proc and lock folder of the test's own; devices are plain files.
class FakeSystem : public ::testing::Test {
 protected:
  std::string Dev(const std::string& name) const { return fake_.Dev(name); }
  void AddDevice(const std::string& name, int uart_type = -1) { fake_.AddDevice(name, uart_type); }

  testing::FakeDeviceTree fake_;
  // These are references into fake_, so a test that edits env_ changes what ListPorts reads
  // through tree_.
  DeviceTree& tree_ = fake_.tree;
  std::map<std::string, std::string>& env_ = fake_.env;
  FakeFacts facts_;
};

// The automatic COM numbers go to USB, then ACM, then the ttyS devices. ttyS0 is a console, so it
// is left out of that numbering and listed under skipped. KRT01_COM4 still maps it, so it appears
// as COM4, marked as coming from the environment and as a console.
TEST_F(FakeSystem, ListsEachComWithWhatIsKnownAboutItsDevice) {
  AddDevice("ttyUSB0");
  AddDevice("ttyACM0");
  AddDevice("ttyS0", 4);
  AddDevice("ttyS1", 4);
  fake_.SetConsoles("tty0 ttyS0");
  // The link's target is relative, "../../ttyUSB0", so by_id is found by resolving links back to
  // the device, not by comparing names.
  fs::create_symlink("../../ttyUSB0", Dev("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"));
  facts_.facts[Dev("ttyUSB0")] = kFtdi;
  env_["KRT01_COM4"] = Dev("ttyS0");

  const PortsReport report = ListPorts(tree_, &facts_);
  ASSERT_EQ(report.ports.size(), 4u);
  const PortStatus& usb = report.ports[0];
  EXPECT_EQ(usb.mapping.com_name, "COM1");
  EXPECT_EQ(usb.mapping.device, Dev("ttyUSB0"));
  EXPECT_EQ(usb.by_id, Dev("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"));
  EXPECT_EQ(usb.facts.product, "FT232R USB UART");
  EXPECT_EQ(usb.facts.driver, "ftdi_sio");
  EXPECT_FALSE(usb.console);
  EXPECT_EQ(report.ports[1].mapping.device, Dev("ttyACM0"));
  EXPECT_EQ(report.ports[1].by_id, "");
  EXPECT_EQ(report.ports[2].mapping.device, Dev("ttyS1"));
  EXPECT_FALSE(report.ports[2].console);

  const PortStatus& console = report.ports[3];
  EXPECT_EQ(console.mapping.device, Dev("ttyS0"));
  EXPECT_TRUE(console.mapping.from_environment);
  EXPECT_TRUE(console.console);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].path, Dev("ttyS0"));
  // Nothing in this fake system holds or opens a device, so every port must come out idle.
  for (const PortStatus& port : report.ports) {
    EXPECT_EQ(port.busy, "") << port.mapping.com_name;
    EXPECT_TRUE(port.open_in.empty()) << port.mapping.com_name;
  }

  // The skipped line appears even though an environment mapping uses ttyS0: it reports what the
  // automatic numbering passed over.
  EXPECT_EQ(FormatPorts(report), "COM1: " + Dev("ttyUSB0") +
                                     " — FT232R USB UART (0403:6001, serial A50285BI, ftdi_sio)\n"
                                     "      by-id: " +
                                     Dev("serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0") +
                                     "\n" + "COM2: " + Dev("ttyACM0") + "\n" +
                                     "COM3: " + Dev("ttyS1") + "\n" + "COM4: " + Dev("ttyS0") +
                                     " (KRT01_COM4); kernel console\n" +
                                     "skipped: " + Dev("ttyS0") + " (kernel console)\n");
}

TEST_F(FakeSystem, MarksWhoHoldsADeviceWithoutTouchingAnything) {
  // The four devices have four states: a live lock file with an opener, an flock, an opener only,
  // and a stale lock file.
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"}) AddDevice(name);
  HoldingChild minicom;
  // HoldingChild gives a pid of a running process; DeadPid gives one that no process has, which is
  // what makes the ttyUSB3 file stale.
  const int dead = DeadPid();
  fake_.AddProcess(minicom.pid(), "minicom", {Dev("ttyUSB0")});
  // The fake devices lie outside /dev, so their lock files have long names.
  const std::string lock_file = fake_.Path("lock/" + LockFileNames(Dev("ttyUSB0"), "", {}).own);
  std::ofstream(lock_file) << LockFileContent(minicom.pid());
  // Pid 4242 exists only in the fake /proc; that is enough for the flock entry to be tied to a
  // name.
  fake_.AddProcess(4242, "picocom", {Dev("ttyUSB1")});
  ASSERT_TRUE(fake_.AddFlock(4242, Dev("ttyUSB1")));
  // The other open files are not devices of any port, so only the ttyUSB2 entry may be reported.
  fake_.AddProcess(4343, "cat", {"/dev/null", Dev("ttyUSB2"), "socket:[1234]"});
  const std::string stale_file = fake_.Path("lock/" + LockFileNames(Dev("ttyUSB3"), "", {}).own);
  std::ofstream(stale_file) << LockFileContent(dead);

  // With no facts source, ListPorts looks up no device facts, and the test checks only holders.
  const PortsReport report = ListPorts(tree_, nullptr);
  ASSERT_EQ(report.ports.size(), 4u);
  const std::string minicom_name = "minicom (pid " + std::to_string(minicom.pid()) + ")";
  // When a lock file names a live process, busy gives the file and the holder, and open_in still
  // lists that same process.
  EXPECT_EQ(report.ports[0].busy, "lock file " + lock_file + " of " + minicom_name);
  EXPECT_EQ(report.ports[0].open_in, std::vector<std::string>{minicom_name});
  // An flock is reported without a file name, because the holder comes from /proc/locks.
  EXPECT_EQ(report.ports[1].busy, "locked by picocom (pid 4242)");
  // Open, but holding nothing: worth showing, not a reason to call the port busy.
  EXPECT_EQ(report.ports[2].busy, "");
  EXPECT_EQ(report.ports[2].open_in, std::vector<std::string>{"cat (pid 4343)"});
  EXPECT_EQ(PortLine(report.ports[2]), "COM3: " + Dev("ttyUSB2") + "; open in cat (pid 4343)");
  EXPECT_EQ(report.ports[3].busy, "") << "a stale lock file counts for nothing";
  EXPECT_TRUE(fs::exists(stale_file)) << "listing removed a file";
}

TEST(PortLine, SaysWhatIsKnownInOneLine) {
  // Builds a PortStatus whose mapping is {COM name, device or none, mapped from the environment};
  // everything else is set from the arguments.
  const auto port = [](std::optional<std::string> device, bool env, DeviceFacts facts, bool console,
                       std::string busy, std::vector<std::string> open_in) {
    PortStatus status;
    status.mapping = {"COM2", std::move(device), env};
    status.facts = std::move(facts);
    status.console = console;
    status.busy = std::move(busy);
    status.open_in = std::move(open_in);
    return status;
  };
  DeviceFacts driver_only;
  driver_only.driver = "serial";
  DeviceFacts unnamed = kFtdi;
  unnamed.product.clear();
  DeviceFacts hostile = kFtdi;
  // The product holds control bytes and a 100-byte tail. The expected line shows the control bytes
  // as \x escapes and keeps only 41 of the 'p's before an ellipsis.
  hostile.product = "evil\x1b]0;title\x07" + std::string(100, 'p');
  struct Case {
    PortStatus port;
    std::string line;
  };
  // In order: no device; a full product; an empty product, so the third field is shown; a driver
  // alone after the dash, with console and opener notes; a busy port, whose line shows only the
  // busy text and drops open_in; and a product with hostile bytes.
  const std::vector<Case> cases = {
      {port(std::nullopt, false, {}, false, "", {}), "COM2: no device"},
      {port("/dev/ttyUSB0", false, kFtdi, false, "", {}),
       "COM2: /dev/ttyUSB0 — FT232R USB UART (0403:6001, serial A50285BI, ftdi_sio)"},
      {port("/dev/ttyUSB0", false, unnamed, false, "", {}),
       "COM2: /dev/ttyUSB0 — FTDI (0403:6001, serial A50285BI, ftdi_sio)"},
      {port("/dev/ttyS0", true, driver_only, true, "", {"agetty (pid 530)"}),
       "COM2: /dev/ttyS0 (KRT01_COM2) — serial; kernel console; open in agetty (pid 530)"},
      {port("/tmp/krt01", true, {}, false, "lock file /run/lock/LCK..pts_3 of minicom (pid 9)",
            {"minicom (pid 9)"}),
       "COM2: /tmp/krt01 (KRT01_COM2); busy: lock file /run/lock/LCK..pts_3 of minicom (pid 9)"},
      {port("/dev/ttyUSB0", false, hostile, false, "", {}),
       "COM2: /dev/ttyUSB0 — evil\\x1B]0;title\\x07" + std::string(41, 'p') +
           "… (0403:6001, serial A50285BI, ftdi_sio)"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortLine(c.port), c.line);
}

// The skipped devices are added only to ports without an environment mapping, because only those
// came from the automatic numbering.
TEST(PortTooltip, NamesTheSkippedDevicesForAnAutomaticPort) {
  using Lines = std::vector<std::string>;
  PortsReport report;
  report.ports.push_back({{"COM1", "/dev/ttyUSB0", false},
                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                          kFtdi,
                          false,
                          "",
                          {}});
  report.ports.push_back({{"COM2", "/tmp/krt01", true}, "", {}, false, "", {}});
  report.ports.push_back({{"COM3", std::nullopt, false}, "", {}, false, "", {}});
  report.skipped = {{"/dev/ttyS0", "kernel console"}, {"/dev/ttyS1", "kernel console"}};
  const std::string skipped = "skipped: /dev/ttyS0 (kernel console), /dev/ttyS1 (kernel console)";
  // The stable name and the serial number: what tells two adapters of one kind apart.
  EXPECT_EQ(
      PortTooltip(report, 0),
      (Lines{"COM1: /dev/ttyUSB0 — FT232R USB UART (0403:6001, serial A50285BI, ftdi_sio)",
             "by-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", skipped}));
  EXPECT_EQ(PortTooltip(report, 1), Lines{"COM2: /tmp/krt01 (KRT01_COM2)"});
  EXPECT_EQ(PortTooltip(report, 2), (Lines{"COM3: no device", skipped}));
  // Index 3 lies past the three ports, which gives an empty list rather than a failure.
  EXPECT_EQ(PortTooltip(report, 3), Lines{});
  report.skipped.clear();
  EXPECT_EQ(PortTooltip(report, 2), Lines{"COM3: no device"});

  // A "; " of the device's own stays inside its line; PortLine's parts each get one.
  report.ports[0].mapping.device = "/tmp/a; b";
  report.ports[0].facts.product = "UART; rev 2";
  report.ports[0].console = true;
  report.ports[0].open_in = {"agetty (pid 530)"};
  report.ports[0].by_id.clear();
  EXPECT_EQ(PortTooltip(report, 0),
            (Lines{"COM1: /tmp/a; b — UART; rev 2 (0403:6001, serial A50285BI, ftdi_sio)",
                   "kernel console", "open in agetty (pid 530)"}));
}

TEST(ParseProcLocks, ReadsGrantedLocks) {
  // Of the eight lines, three survive. The "->" line is a waiter, not a granted lock, so its pid
  // 1300 is never seen. The line with a non-hex device, the garbage line, the blank line and the
  // pid "12x" are all dropped.
  const std::string text =
      "1: FLOCK  ADVISORY  WRITE 1234 00:05:1033 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 1300 00:05:1033 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 8521 fe:01:404740 0 EOF\n"
      "3: OFDLCK ADVISORY  READ  -1 00:06:9 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 77 zz:05:1 0 EOF\n"
      "garbage\n"
      "\n"
      "5: FLOCK  ADVISORY  WRITE 12x 00:05:1 0 EOF\n";
  const std::vector<FileLockEntry> locks = ParseProcLocks(text);
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].pid, 1234);
  EXPECT_TRUE(locks[0].flock);
  EXPECT_FALSE(locks[1].flock) << "a POSIX lock does not keep flock() out";
  EXPECT_FALSE(locks[2].flock);
  // The device field is parsed as hex major:minor, so "fe:01" gives major 0xFE and minor 1.
  EXPECT_EQ(locks[0].dev_major, 0u);
  EXPECT_EQ(locks[0].dev_minor, 5u);
  EXPECT_EQ(locks[0].inode, 1033u);
  EXPECT_EQ(locks[1].pid, 8521);
  EXPECT_EQ(locks[1].dev_major, 0xFEu);
  EXPECT_EQ(locks[1].dev_minor, 1u);
  EXPECT_EQ(locks[1].inode, 404740u);
  // Pid -1 is kept as it stands; the OFDLCK entry counts as a lock but not as an flock.
  EXPECT_EQ(locks[2].pid, -1);
}

// The real /proc, locks and a pseudo-terminal: what a port of this program holds shows.
TEST(PortsOnAPty, SeesFlockAndExclusiveModeThroughTheSystem) {
  // Counted before openpty, so the final check covers both pty descriptors and anything ListPorts
  // or the port leaves open.
  const int fds_before = CountOpenFds();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ::ttyname(slave);
  TempDir scratch;
  DeviceTree tree;
  // A folder that does not exist gives no automatic devices, so the pty reaches COM1 only through
  // KRT01_COM1. The report still has four entries.
  tree.dev_dir = scratch / "no-dev";
  tree.lock_dirs = {scratch.path()};
  tree.getenv = [&path](const char* name) -> const char* {
    return std::string_view(name) == "KRT01_COM1" ? path.c_str() : nullptr;
  };
  // Matches the end of an "(pid N)" text for this process.
  const std::string self = std::to_string(::getpid()) + ")";

  PortsReport report = ListPorts(tree, nullptr);
  ASSERT_EQ(report.ports.size(), 4u);
  EXPECT_EQ(report.ports[0].busy, "");
  // This process holds both pty descriptors, so it is the one opener seen before any port exists.
  ASSERT_EQ(report.ports[0].open_in.size(), 1u) << "the test holds the pty open";
  EXPECT_NE(report.ports[0].open_in[0].find(self), std::string::npos);

  testing::FakeClock clock;
  {
    // An open port holds an flock, so while it is open the listing reports "locked by" with this
    // process's pid. Leaving the scope closes the port.
    PosixSerialPort port(clock, tree);
    ASSERT_EQ(port.Open("COM1"), std::nullopt);
    report = ListPorts(tree, nullptr);
    EXPECT_EQ(report.ports[0].busy.find("locked by "), 0u) << report.ports[0].busy;
    EXPECT_NE(report.ports[0].busy.find(self), std::string::npos);
  }

  // Exclusive mode alone, as a program that takes neither flock nor lock file leaves it.
  ASSERT_EQ(::ioctl(slave, TIOCEXCL), 0);
  report = ListPorts(tree, nullptr);
  EXPECT_EQ(report.ports[0].busy.find("exclusive mode, open in "), 0u) << report.ports[0].busy;
  int exclusive = 0;
  ASSERT_EQ(::ioctl(slave, TIOCGEXCL, &exclusive), 0);
  // TIOCGEXCL reads the flag back, which proves the listing did not clear it as it looked.
  EXPECT_EQ(exclusive, 1) << "the listing cleared the exclusive mode";
  ::close(slave);
  ::close(master);
  EXPECT_EQ(CountOpenFds(), fds_before) << "a descriptor leaked";
}

// A pty, a path that does not exist, and a /proc file each give empty facts: none of them has USB
// data behind it.
TEST(UdevDeviceFacts, KnowsNothingOfWhatIsNoUsbDevice) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const UdevDeviceFacts udev;
  for (const std::string& path : {std::string(::ttyname(slave)), std::string("/nonexistent/tty"),
                                  std::string("/proc/version")}) {
    SCOPED_TRACE(path);
    const DeviceFacts facts = udev.Lookup(path);
    EXPECT_EQ(facts.vendor_id, "");
    EXPECT_EQ(facts.product, "");
    EXPECT_EQ(facts.serial, "");
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace krt
