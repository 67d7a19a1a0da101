/*
 * Tests the mapping of COM names to serial devices, using a /dev and /sys/class/tty built by the
 * test: the order and filtering of ListSerialDevices, ResolveComName with its environment override
 * and its accepted names, and how ActiveConsoles and DescribeComNames leave kernel consoles out of
 * the numbering. The fixture builds devices from short specs and exposes the fake's tree and
 * environment map by reference, so each test edits them in place before calling the code under
 * test.
 */
#include "link/com_names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/device_tree.h"

namespace krt {
namespace {

// COM names looked up in a /dev and /sys/class/tty of the test's own.
class ComNames : public ::testing::Test {
 protected:
  // "ttyS3=4" makes ttyS3 with UART type 4; "ttyS3" or "ttyS3=" makes it with no type file.
  void AddDevices(const std::vector<std::string>& devices) {
    // A spec without '=' gives npos, and substr(0, npos) keeps the whole name. A type is read only
    // when a character follows '='. Example: "ttyS3=4" has eq 5, giving name "ttyS3" and type 4.
    // "ttyS2=" gives -1, no type file.
    for (const std::string& device : devices) {
      const auto eq = device.find('=');
      const bool typed = eq != std::string::npos && eq + 1 < device.size();
      fake_.AddDevice(device.substr(0, eq), typed ? std::stoi(device.substr(eq + 1)) : -1);
    }
  }

  std::string Dev(const std::string& name) const { return fake_.Dev(name); }

  testing::FakeDeviceTree fake_;
  // Both references bind into fake_, which is declared first and so is constructed before them;
  // reordering these members would bind them to an unconstructed object.
  DeviceTree& tree_ = fake_.tree;
  std::map<std::string, std::string>& env_ = fake_.env;
};

TEST_F(ComNames, ListsUsbThenAcmThenRealUartsInNumericOrder) {
  // Left out of the expected list: ttyS0 (type 0), ttyS2 (no type file) and names such as ttySAC0,
  // ttyUSB, ttyUSBx1, tty1 and null. ttyUSB2 comes before ttyUSB10, so the numbers are compared as
  // numbers, not as text.
  AddDevices({"ttyS1=4", "ttyACM0", "ttyUSB10", "ttyS0=0", "ttyUSB2", "ttyS10=4",
              "ttyS2=", "ttyS3=4", "ttySAC0", "ttyUSB", "ttyUSBx1", "tty1", "ttyACM1", "null"});
  const std::vector<std::string> expected = {Dev("ttyUSB2"), Dev("ttyUSB10"), Dev("ttyACM0"),
                                             Dev("ttyACM1"), Dev("ttyS1"),    Dev("ttyS3"),
                                             Dev("ttyS10")};
  EXPECT_EQ(ListSerialDevices(tree_), expected);
}

TEST_F(ComNames, MissingDevDirListsNothing) {
  // A dev directory that does not exist yields an empty list, not an error.
  tree_.dev_dir = fake_.Path("nowhere");
  EXPECT_TRUE(ListSerialDevices(tree_).empty());
}

TEST_F(ComNames, ResolvesComNames) {
  struct Case {
    const char* label;
    std::vector<std::string> devices;
    std::map<std::string, std::string> env;
    std::string com;
    std::optional<std::string> expected;  // a device name under dev, or an absolute path
  };
  const std::vector<Case> cases = {
      {"env wins over devices",
       {"ttyUSB0"},
       {{"KRT01_COM1", "/dev/serial/by-id/x"}},
       "COM1",
       "/dev/serial/by-id/x"},
      {"env maps a COM with no device", {}, {{"KRT01_COM4", "/tmp/p"}}, "COM4", "/tmp/p"},
      {"empty env is ignored", {"ttyUSB0"}, {{"KRT01_COM1", ""}}, "COM1", "ttyUSB0"},
      {"env of another COM is ignored", {"ttyUSB0"}, {{"KRT01_COM2", "/x"}}, "COM1", "ttyUSB0"},
      {"USB before ACM", {"ttyACM0", "ttyUSB5"}, {}, "COM1", "ttyUSB5"},
      {"ACM before ttyS", {"ttyS0=4", "ttyACM3"}, {}, "COM2", "ttyS0"},
      {"numeric order", {"ttyUSB10", "ttyUSB9", "ttyUSB2"}, {}, "COM3", "ttyUSB10"},
      {"ttyS with type 0 left out", {"ttyS0=0", "ttyS1=4"}, {}, "COM1", "ttyS1"},
      {"COM4 is the fourth",
       {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0=4", "ttyS1=4"},
       {},
       "COM4",
       "ttyS0"},
      {"COM2 with one device", {"ttyUSB0"}, {}, "COM2", std::nullopt},
      {"no devices", {}, {}, "COM1", std::nullopt},
      {"COM0", {"ttyUSB0"}, {{"KRT01_COM0", "/x"}}, "COM0", std::nullopt},
      {"COM5", {"ttyUSB0"}, {{"KRT01_COM5", "/x"}}, "COM5", std::nullopt},
      {"COM12", {"ttyUSB0"}, {}, "COM12", std::nullopt},
      {"lower case", {"ttyUSB0"}, {}, "com1", std::nullopt},
      {"bare COM", {"ttyUSB0"}, {}, "COM", std::nullopt},
      {"empty", {"ttyUSB0"}, {}, "", std::nullopt},
      {"a device path as it is", {"ttyUSB0"}, {}, "/dev/serial/by-id/x", "/dev/serial/by-id/x"},
  };
  // Each case starts from a cleared fake. A relative expectation is turned into its path under the
  // fake's dev, and an absolute one is kept as given. Every expected string that is present is
  // non-empty, so front() is always valid here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.Clear();
    AddDevices(c.devices);
    env_ = c.env;
    std::optional<std::string> expected = c.expected;
    if (expected && expected->front() != '/') expected = Dev(*expected);
    EXPECT_EQ(ResolveComName(c.com, tree_), expected);
  }
}

TEST_F(ComNames, ConsolesAreLeftOutOfTheNumberingButAnExplicitNameWins) {
  AddDevices({"ttyS0=4", "ttyS1=4", "ttyUSB0", "ttyUSB1"});
  // ttyS0 and ttyUSB0 are consoles, so the numbering gives COM1 to ttyUSB1 and COM2 to ttyS1. The
  // environment then maps COM3 to ttyS0 explicitly, which wins even though it is a console, and
  // COM4 has no device.
  fake_.SetConsoles("tty0 ttyS0 ttyUSB0");
  env_["KRT01_COM3"] = Dev("ttyS0");

  EXPECT_EQ(ActiveConsoles(tree_), (std::vector<std::string>{"tty0", "ttyS0", "ttyUSB0"}));
  EXPECT_EQ(ListSerialDevices(tree_), (std::vector<std::string>{Dev("ttyUSB1"), Dev("ttyS1")}));

  const ComMap map = DescribeComNames(tree_);
  ASSERT_EQ(map.ports.size(), 4u);
  const std::vector<std::optional<std::string>> devices = {Dev("ttyUSB1"), Dev("ttyS1"),
                                                           Dev("ttyS0"), std::nullopt};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(map.ports[i].com_name, "COM" + std::to_string(i + 1));
    EXPECT_EQ(map.ports[i].device, devices[i]);
    EXPECT_EQ(map.ports[i].from_environment, i == 2);
  }
  // Skipped devices follow the listing order, USB before ttyS, so ttyUSB0 comes first.
  ASSERT_EQ(map.skipped.size(), 2u);
  EXPECT_EQ(map.skipped[0].path, Dev("ttyUSB0"));
  EXPECT_EQ(map.skipped[1].path, Dev("ttyS0"));
  EXPECT_EQ(map.skipped[1].reason, "kernel console");
  EXPECT_EQ(ResolveComName("COM1", tree_), Dev("ttyUSB1"));
  EXPECT_EQ(ResolveComName("COM3", tree_), Dev("ttyS0"));
}

// Without a console file nothing is a console, so ttyS0 is listed and nothing is skipped.
TEST_F(ComNames, NoConsoleFileSkipsNothing) {
  AddDevices({"ttyS0=4"});
  EXPECT_TRUE(ActiveConsoles(tree_).empty());
  std::vector<SkippedDevice> skipped;
  EXPECT_EQ(ListSerialDevices(tree_, &skipped), std::vector<std::string>{Dev("ttyS0")});
  EXPECT_TRUE(skipped.empty());
}

}  // namespace
}  // namespace krt
