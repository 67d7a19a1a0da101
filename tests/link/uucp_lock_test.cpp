/*
 * Tests the UUCP-style serial-port lock. LockFileNames turns a device path, its resolved device
 * and optional device numbers into the file to create and the names to look for. ParseLockPid
 * reads a holder's pid as text or as four raw bytes, and LockFileContent writes it. UucpLock's
 * Acquire and Release, and FindLockHolder, run against an empty temporary folder. A live child
 * process plays another holder, and the pid of an already reaped child plays a stale one.
 */
#include "link/uucp_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/holding_child.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::DeadPid;
using testing::HoldingChild;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Copies the pid's four bytes in host byte order, the binary form a lock file may hold instead of
// text, so Binary(12345) has no digit characters in it.
std::string Binary(int32_t pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(bytes.data(), &pid, sizeof pid);
  return bytes;
}

// The own name comes from the resolved device if there is one, else from the path. Under /dev the
// prefix is dropped and later slashes become underscores, so /dev/pts/3 gives LCK..pts_3; outside
// /dev every slash becomes one, as in LCK.._tmp_krt01. The checked list starts with the own name,
// adds the path's name only when it differs, and ends with the numeric name, padded to three
// digits: 188 and 1 give LCK.188.001.
TEST(LockFileNames, FollowTheUsualNaming) {
  struct Case {
    const char* label;
    std::string path;
    std::string resolved;
    std::optional<DeviceNumbers> numbers;
    std::string own;
    std::vector<std::string> checked;
  };
  // Three hundred characters make every name built from this path too long to be a file name, so
  // such names are dropped.
  const std::string huge = "/tmp/" + std::string(300, 'x');
  const std::vector<Case> cases = {
      {"a device in /dev",
       "/dev/ttyUSB0",
       "/dev/ttyUSB0",
       DeviceNumbers{188, 0},
       "LCK..ttyUSB0",
       {"LCK..ttyUSB0", "LCK.188.000"}},
      {"a device in a subfolder", "/dev/pts/3", "", std::nullopt, "LCK..pts_3", {"LCK..pts_3"}},
      {"a by-id link is locked as its device",
       "/dev/serial/by-id/usb-FTDI-if00",
       "/dev/ttyUSB1",
       DeviceNumbers{188, 1},
       "LCK..ttyUSB1",
       {"LCK..ttyUSB1", "LCK..serial_by-id_usb-FTDI-if00", "LCK.188.001"}},
      {"a link outside /dev",
       "/tmp/krt01",
       "/dev/pts/7",
       std::nullopt,
       "LCK..pts_7",
       {"LCK..pts_7", "LCK.._tmp_krt01"}},
      {"a name too long for a file is not looked for",
       huge,
       "/dev/pts/1",
       std::nullopt,
       "LCK..pts_1",
       {"LCK..pts_1"}},
      {"nothing to take when even the device's name is too long",
       huge,
       "",
       DeviceNumbers{136, 12},
       "",
       {"LCK.136.012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const LockNames names = LockFileNames(c.path, c.resolved, c.numbers);
    EXPECT_EQ(names.own, c.own);
    EXPECT_EQ(names.checked, c.checked);
  }
}

// Text may be padded and followed by further lines, but must be digits up to blank space and give
// a pid from 1 to INT_MAX. A four-byte content that is not text is read as a binary pid, which
// must also be positive.
TEST(ParseLockPid, ReadsTextAndBinaryPids) {
  struct Case {
    const char* label;
    std::string content;
    std::optional<int> pid;
  };
  const std::vector<Case> cases = {
      {"ten characters right-aligned", "      1234\n", 1234},
      {"no padding", "1234\n", 1234},
      {"no newline", "1234", 1234},
      {"more lines after the pid", "4321\nminicom\nhost\n", 4321},
      {"blank after the pid", "  77 \n", 77},
      {"largest", "2147483647\n", INT_MAX},
      {"binary", Binary(12345), 12345},
      {"binary of a large pid", Binary(4194303), 4194303},
      {"four digits are text, not binary", "1234", 1234},
      {"empty", "", std::nullopt},
      {"only a newline", "\n", std::nullopt},
      {"letters", "minicom\n", std::nullopt},
      {"digits then letters", "12a\n", std::nullopt},
      {"zero", "         0\n", std::nullopt},
      {"negative", "-5\n", std::nullopt},
      {"too large", "99999999999\n", std::nullopt},
      {"binary zero", Binary(0), std::nullopt},
      {"binary negative", Binary(-1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseLockPid(c.content), c.pid);
  }
  // Ten characters right-aligned plus a newline, so 42 gets eight spaces in front.
  EXPECT_EQ(LockFileContent(42), "        42\n");
  EXPECT_EQ(ParseLockPid(LockFileContent(987654)), 987654);
}

// names_ is built for a by-id link resolving to /dev/ttyUSB0 with no device numbers, so the own
// name is LCK..ttyUSB0 and LCK..serial_by-id_usb-x is checked as well.
class LockDir : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> Dirs() const { return {dir_.path()}; }
  // Serves both to prove no extra file was written and to empty the folder between cases.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
  const LockNames names_ = LockFileNames("/dev/serial/by-id/usb-x", "/dev/ttyUSB0", std::nullopt);
};

TEST_F(LockDir, TakesItsOwnLockWholeAndRemovesIt) {
  UucpLock lock;
  EXPECT_EQ(lock.Acquire(Dirs(), names_), std::nullopt);
  ASSERT_EQ(lock.path(), File("LCK..ttyUSB0"));
  EXPECT_EQ(ReadText(lock.path()), LockFileContent(static_cast<int>(::getpid())));
  struct stat info {};
  ASSERT_EQ(::stat(lock.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "other programs must be able to read the pid";
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"LCK..ttyUSB0"}) << "no temporary file left";

  lock.Release();
  EXPECT_EQ(lock.path(), "");
  EXPECT_TRUE(Leftovers().empty());
  // A second Release on a lock already released must be harmless.
  lock.Release();
}

// A pid in text or binary form, under the device's name or the link's, blocks the lock while
// holder lives, and the holder is reported with that file and pid. A reaped child's pid makes the
// file stale, so it is removed and the lock taken.
TEST_F(LockDir, ALiveHolderRefusesAndAStaleFileMakesWay) {
  HoldingChild holder;
  const int dead = DeadPid();
  struct Case {
    const char* label;
    std::string name;
    std::string content;
    bool held;
    bool taken;  // our own lock file replaces it
  };
  const std::vector<Case> cases = {
      {"live, text", "LCK..ttyUSB0", LockFileContent(holder.pid()), true, false},
      {"live, binary", "LCK..ttyUSB0", Binary(holder.pid()), true, false},
      {"live, under the link's name", "LCK..serial_by-id_usb-x", LockFileContent(holder.pid()),
       true, false},
      {"stale", "LCK..ttyUSB0", LockFileContent(dead), false, true},
      {"stale, under the link's name", "LCK..serial_by-id_usb-x", LockFileContent(dead), false,
       true},
      {"no pid: left alone, not taken", "LCK..ttyUSB0", "garbage\n", false, false},
      {"this process: left to the flock", "LCK..ttyUSB0",
       LockFileContent(static_cast<int>(::getpid())), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes whatever the previous case left, such as a foreign file that was neither removed nor
    // replaced.
    for (const std::string& name : Leftovers()) fs::remove(File(name));
    WriteText(File(c.name), c.content);

    UucpLock lock;
    const std::optional<LockHolder> found = lock.Acquire(Dirs(), names_);
    EXPECT_EQ(found.has_value(), c.held);
    if (found) {
      EXPECT_EQ(found->file, File(c.name));
      EXPECT_EQ(found->pid, holder.pid());
    }
    EXPECT_EQ(lock.path().empty(), !c.taken);
    if (c.taken) {
      EXPECT_EQ(ReadText(File("LCK..ttyUSB0")), LockFileContent(::getpid()));
    }
    // A stale file under the own name is replaced by the new lock, so removal can only be checked
    // for one under the link's name; every other file must stay byte for byte.
    if (ParseLockPid(c.content) == dead) {
      if (c.name != names_.own) {
        EXPECT_FALSE(fs::exists(File(c.name))) << "the stale file stays";
      }
    } else {
      EXPECT_EQ(ReadText(File(c.name)), c.content) << "someone else's file was touched";
    }

    lock.Release();
    if (c.taken) {
      EXPECT_FALSE(fs::exists(File("LCK..ttyUSB0")));
    }
  }
}

// A folder that does not exist, or whose path runs through a plain file, is skipped; with no
// usable folder Acquire reports no holder and takes nothing.
TEST_F(LockDir, MissingOrUnusableFoldersAreNoError) {
  WriteText(File("plain-file"), "");
  UucpLock lock;
  EXPECT_EQ(lock.Acquire({File("missing"), File("plain-file") + "/sub"}, names_), std::nullopt);
  EXPECT_EQ(lock.path(), "");

  // The first folder that works takes the lock; the same folder twice is looked at once.
  fs::create_directory_symlink(dir_.path(), File("alias"));
  EXPECT_EQ(lock.Acquire({File("missing"), dir_.path(), File("alias")}, names_), std::nullopt);
  EXPECT_EQ(lock.path(), File("LCK..ttyUSB0"));
}

// Release keeps a lock file whose content has been replaced by another live process's pid.
TEST_F(LockDir, ReleaseLeavesAFileThatIsNoLongerOurs) {
  UucpLock lock;
  ASSERT_EQ(lock.Acquire(Dirs(), names_), std::nullopt);
  HoldingChild other;
  WriteText(lock.path(), LockFileContent(other.pid()));
  lock.Release();
  EXPECT_EQ(ReadText(File("LCK..ttyUSB0")), LockFileContent(other.pid()));
}

// With its last argument false, FindLockHolder reports a stale file as no holder and leaves it in
// place, where Acquire would remove it.
TEST_F(LockDir, LookingDoesNotRemoveStaleFiles) {
  const int dead = DeadPid();
  WriteText(File("LCK..ttyUSB0"), LockFileContent(dead));
  EXPECT_EQ(FindLockHolder(Dirs(), names_.checked, false), std::nullopt);
  EXPECT_TRUE(fs::exists(File("LCK..ttyUSB0")));
}

}  // namespace
}  // namespace krt
