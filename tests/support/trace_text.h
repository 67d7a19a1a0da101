#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace krt::testing {

// One trace record as the trace would hold it: `format` (a trace format from trace/messages.h,
// "%5u - " prefix included) filled in with the elapsed time and the record's arguments.
inline std::string Rec(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Rec(const char* format, ...) {
  char out[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

// The trace text split into its lines, line feeds taken off; a text that does not end with a
// line feed fails the test.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "every trace line ends with a line feed";
  return lines;
}

}  // namespace krt::testing
