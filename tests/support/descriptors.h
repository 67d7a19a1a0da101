#pragma once

#include <filesystem>
#include <iterator>

namespace krt::testing {

// How many descriptors this process has open, the one that reads /proc/self/fd included, so
// that two counts compare: the same count before and after shows that nothing leaked.
inline int CountOpenFds() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

}  // namespace krt::testing
