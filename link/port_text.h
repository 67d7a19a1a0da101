#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/utf8.h"

// Text for a console user about ports: pure functions over plain data, no system calls.
namespace krt {

constexpr std::size_t kMaxShownPathBytes = 120;

// A path for a message: PrintableText (trace/utf8.h, included here for other texts) with
// kMaxShownPathBytes.
std::string PrintablePath(std::string_view path);

// The file type and permission bits of st_mode as `ls -l` writes them: "crw-rw----",
// "-rw-r--r--", "drwxrwxrwt", set-user-ID and set-group-ID as s/S.
std::string ModeString(uint32_t mode);

// Who owns a device and what its mode allows, from stat() and the account databases.
struct FileAccess {
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string owner;  // the owner's name, empty when unknown (the number is shown instead)
  std::string group;  // the group's name, likewise
};

// The user the program runs as.
struct UserAccess {
  std::vector<uint32_t> process_groups;  // effective and supplementary groups of this process
  // The groups the account belongs to in the group database (primary group included): these
  // take effect at the next login.
  std::vector<uint32_t> member_groups;
};

// The reason for an open refused with EACCES or EPERM, naming the device's owner, group and
// mode, and how to get in when its group would let the user in:
//   "permission denied: /dev/ttyUSB0 is root:dialout crw-rw----; add your user to the dialout
//    group and log in again"
// The group is suggested only when it has read and write access and this process is not in
// it; when the account is already in it (joined after this session began) the reason says to
// log in again. `shown_path` is printed as given (see PrintablePath).
std::string PermissionReason(std::string_view shown_path, const FileAccess& file,
                             const UserAccess& user);

}  // namespace krt
