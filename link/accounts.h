#pragma once

#include <cstdint>

#include "link/port_text.h"

// The account facts a permission reason names, from the system's user and group databases.
namespace krt {

// Who owns a file of `mode`, `uid` and `gid` (as stat() gives them), with the owner's and the
// group's names where the databases know them.
FileAccess FileAccessOf(uint32_t mode, uint32_t uid, uint32_t gid);

// The groups of this process, and those its account is in according to the group database.
UserAccess CurrentUserAccess();

}  // namespace krt
