/*
 * Turns file facts into text for diagnosis reports: a path made printable, a mode written in the
 * `ls` style, and a permission-denied reason. PermissionReason builds on ModeString and on owner
 * and group names, which fall back to their numeric IDs. When the device's group could grant
 * access, it adds advice that depends on which group lists hold that group.
 */
#include "link/port_text.h"

#include <algorithm>
#include <array>

namespace krt {
namespace {

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An empty name falls back to the number, so an unnamed group with gid 20 shows as "20".
std::string NameOr(const std::string& name, uint32_t id) {
  return name.empty() ? std::to_string(id) : name;
}

}  // namespace

std::string PrintablePath(std::string_view path) {
  return PrintableText(path, kMaxShownPathBytes);
}

std::string ModeString(uint32_t mode) {
  struct FileType {
    uint32_t bits;
    char letter;
  };
  // The type bits under mask 0170000 pick the leading letter; a type not in the table keeps '?'.
  constexpr std::array<FileType, 7> kTypes = {{{0020000, 'c'},
                                               {0060000, 'b'},
                                               {0040000, 'd'},
                                               {0100000, '-'},
                                               {0120000, 'l'},
                                               {0010000, 'p'},
                                               {0140000, 's'}}};
  char type = '?';
  for (const FileType& t : kTypes) {
    if ((mode & 0170000) == t.bits) type = t.letter;
  }
  std::string text(1, type);
  constexpr std::array<char, 3> kRwx = {'r', 'w', 'x'};
  // The special bit of each triplet, shown in its x position: set-user-ID, set-group-ID, sticky.
  constexpr std::array<uint32_t, 3> kSpecial = {04000, 02000, 01000};
  constexpr std::array<char, 3> kSpecialChar = {'s', 's', 't'};
  for (int who = 0; who < 3; ++who) {
    // Shifts 6, 3 and 0 give the owner, group and other triplets; bit 0..2 reads r, w, x from the
    // triplet's high bit down.
    const int shift = 6 - 3 * who;
    for (int bit = 0; bit < 3; ++bit) {
      const bool set = (mode >> (shift + 2 - bit)) & 1;
      if (bit == 2 && (mode & kSpecial[who])) {
        const char c = kSpecialChar[who];
        // A special bit without x shows upper case: mode 02640 gives the group triplet "r-S".
        text += set ? c : static_cast<char>(c - 'a' + 'A');
      } else {
        text += set ? kRwx[bit] : '-';
      }
    }
  }
  return text;
}

std::string PermissionReason(std::string_view shown_path, const FileAccess& file,
                             const UserAccess& user) {
  const std::string group = NameOr(file.group, file.gid);
  std::string reason = "permission denied: " + std::string(shown_path) + " is " +
                       NameOr(file.owner, file.uid) + ":" + group + " " + ModeString(file.mode);
  // Both group read (040) and group write (020) must be set.
  const bool group_may_use = (file.mode & 0060) == 0060;
  // Advice is added only when the group would grant access but this process lacks its gid.
  if (!group_may_use || Contains(user.process_groups, file.gid)) return reason;
  // Listed in the group database but not in the process: the session predates joining.
  if (Contains(user.member_groups, file.gid)) {
    return reason + "; you are in the " + group +
           " group, but this session started before you joined it: log in again";
  }
  return reason + "; add your user to the " + group + " group and log in again";
}

}  // namespace krt
