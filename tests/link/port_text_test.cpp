/*
 * Checks the helpers that turn a device path, a file mode and the facts about a file and a user
 * into text for people. PrintablePath must stay within a byte limit. ModeString must match the
 * layout that ls prints. PermissionReason must add a hint about the group only when joining the
 * group, or logging in again, would change the outcome.
 */
#include "link/port_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krt {
namespace {

TEST(PrintablePath, CutsAHugeValueToTheShownLength) {
  // 5005 bytes in all, far over kMaxShownPathBytes, so the cut has to happen.
  const std::string huge = "/dev/" + std::string(5000, 'x');
  const std::string shown = PrintablePath(huge);
  EXPECT_LE(shown.size(), kMaxShownPathBytes);
  EXPECT_EQ(shown.substr(0, 5), "/dev/");
  // The ellipsis takes three bytes in UTF-8, so the limit and this check both count bytes, not
  // characters.
  EXPECT_EQ(shown.substr(shown.size() - 3), "…");
}

TEST(ModeString, WritesModesAsLsDoes) {
  struct Case {
    uint32_t mode;
    const char* expected;
  };
  // Worked cases: 041777 has the sticky bit and execute for others, so the last letter is 't'.
  // 041776 drops that execute bit and the letter becomes 'T'. Set-user-ID with owner execute shows
  // as 's', while set-group-ID without group execute shows as 'S'. A mode of 0 has no file type
  // and shows as '?'.
  const std::vector<Case> cases = {
      {020660, "crw-rw----"},  {020620, "crw--w----"}, {0100644, "-rw-r--r--"},
      {041777, "drwxrwxrwt"},  {041776, "drwxrwxrwT"}, {0104755, "-rwsr-xr-x"},
      {0102644, "-rw-r-Sr--"}, {060600, "brw-------"}, {0120777, "lrwxrwxrwx"},
      {0, "?---------"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeString(c.mode), c.expected) << std::oct << c.mode;
}

TEST(PermissionReason, SuggestsTheGroupOnlyWhenItWouldHelp) {
  constexpr uint32_t kDialout = 20;
  constexpr uint32_t kUucp = 10;
  // The owner is uid 0 and the group is gid 20, with their names; the group may read and write.
  const FileAccess dialout_rw{020660, 0, kDialout, "root", "dialout"};
  const std::string denied = "permission denied: /dev/ttyUSB0 is root:dialout crw-rw----";
  struct Case {
    const char* label;
    FileAccess file;
    UserAccess user;
    std::string expected;
  };
  // Going by the labels, the first group list in UserAccess is what the running session has and
  // the second is what the account has. No hint appears when the group may not write, when only
  // the owner has access, or when the session already has the group. With empty names, the message
  // shows the numbers, and the hint names the group by number.
  const std::vector<Case> cases = {
      {"not in the group",
       dialout_rw,
       {{1000, 24}, {1000, 24}},
       denied + "; add your user to the dialout group and log in again"},
      {"joined but not logged in again",
       dialout_rw,
       {{1000}, {1000, kDialout}},
       denied + "; you are in the dialout group, but this session started before you joined it: "
                "log in again"},
      {"already in the group: something else refuses",
       dialout_rw,
       {{1000, kDialout}, {1000, kDialout}},
       denied},
      {"the group may not write",
       {020640, 0, kDialout, "root", "dialout"},
       {{1000}, {}},
       "permission denied: /dev/ttyUSB0 is root:dialout crw-r-----"},
      {"owner only",
       {020600, 0, 0, "root", "root"},
       {{1000}, {1000}},
       "permission denied: /dev/ttyUSB0 is root:root crw-------"},
      {"another group is named as it is",
       {020660, 0, kUucp, "uucp", "uucp"},
       {{1000, kDialout}, {1000, kDialout}},
       "permission denied: /dev/ttyUSB0 is uucp:uucp crw-rw----; add your user to the uucp group "
       "and log in again"},
      {"names unknown: numbers",
       {020660, 7, 99, "", ""},
       {{1000}, {1000}},
       "permission denied: /dev/ttyUSB0 is 7:99 crw-rw----; add your user to the 99 group and "
       "log in again"},
  };
  for (const Case& c : cases) {
    // Labels each failure with its case, since all the cases share one EXPECT.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PermissionReason("/dev/ttyUSB0", c.file, c.user), c.expected);
  }
}

}  // namespace
}  // namespace krt
