#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace krt {

// Text conversions between the generator's single-byte Windows-1251 text and UTF-8.

// The Windows-1251 byte for `c`; nothing for a character Windows-1251 cannot hold (U+FFFD
// included: it stands for no byte).
std::optional<char> EncodeCp1251(char32_t c);

// UTF-8 to Windows-1251. A character Windows-1251 cannot hold, and any malformed UTF-8
// sequence, becomes one "?". The result is cut to at most `max_bytes` bytes.
std::string Utf8ToCp1251(std::string_view utf8, std::size_t max_bytes = std::string::npos);

// Windows-1251 to UTF-8. The one byte Windows-1251 leaves undefined (0x98) becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

}  // namespace krt
