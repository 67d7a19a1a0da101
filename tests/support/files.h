#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace krt::testing {

// The whole content of the file at `path`, byte for byte; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file at `path` hold exactly `text`, creating it or replacing what it held.
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace krt::testing
