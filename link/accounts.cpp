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

}  // namespace

FileAccess FileAccessOf(uint32_t mode, uint32_t uid, uint32_t gid) {
  FileAccess access;
  access.mode = mode;
  access.uid = uid;
  access.gid = gid;
  for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 4) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) continue;
    if (result == 0 && found != nullptr) access.owner = found->pw_name;
    break;
  }
  for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 4) {
    std::vector<char> buffer(size);
    group entry{};
    group* found = nullptr;
    const int result = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) continue;
    if (result == 0 && found != nullptr) access.group = found->gr_name;
    break;
  }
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

  for (std::size_t size = kFirstBuffer; size <= kLastBuffer; size *= 4) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE) continue;
    if (result != 0 || found == nullptr) break;
    int listed = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(listed));
    // getgrouplist says how many there are when the array is too small.
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &listed) < 0) {
      groups.resize(static_cast<std::size_t>(listed));
      if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &listed) < 0) listed = 0;
    }
    for (int i = 0; i < listed; ++i)
      user.member_groups.push_back(groups[static_cast<std::size_t>(i)]);
    break;
  }
  return user;
}

}  // namespace krt
