#include "link/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace krt {
namespace {

// getpwuid_r and getgrgid_r want a buffer of a size only they know; they say ERANGE until it
// is large enough.
constexpr std::size_t kFirstBuffer = 1024;
constexpr std::size_t kLastBuffer = 1 << 20;

// Runs `lookup` (getpwuid_r, getgrgid_r) for `id` with a buffer grown until it is large enough,
// then `use` on the entry it found, while the buffer the entry's strings point into lives.
template <typename Id, typename Entry, typename Use>
void WithEntry(int (*lookup)(Id, Entry*, char*, std::size_t, Entry**), Id id, Use use) {
  for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 4) {
    std::vector<char> buffer(size);
    Entry entry{};
    Entry* found = nullptr;
    const int result = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) continue;
    if (result == 0 && found != nullptr) use(*found);
    return;
  }
}

}  // namespace

FileAccess FileAccessOf(uint32_t mode, uint32_t uid, uint32_t gid) {
  FileAccess access;
  access.mode = mode;
  access.uid = uid;
  access.gid = gid;
  WithEntry(::getpwuid_r, uid_t{uid},
            [&access](const passwd& user) { access.owner = user.pw_name; });
  WithEntry(::getgrgid_r, gid_t{gid}, [&access](const group& g) { access.group = g.gr_name; });
  return access;
}

UserAccess CurrentUserAccess() {
  UserAccess user;
  user.process_groups.push_back(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
      user.process_groups.push_back(groups[static_cast<std::size_t>(i)]);
  }

  WithEntry(::getpwuid_r, ::getuid(), [&user](const passwd& found) {
    int listed = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(listed));
    // getgrouplist says how many there are when the array is too small.
    if (::getgrouplist(found.pw_name, found.pw_gid, groups.data(), &listed) < 0) {
      groups.resize(static_cast<std::size_t>(listed));
      if (::getgrouplist(found.pw_name, found.pw_gid, groups.data(), &listed) < 0) listed = 0;
    }
    for (int i = 0; i < listed; ++i)
      user.member_groups.push_back(groups[static_cast<std::size_t>(i)]);
  });
  return user;
}

}  // namespace krt
