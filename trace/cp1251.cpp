#include "trace/cp1251.h"

#include <iconv.h>

#include <cerrno>

namespace krt {
namespace {

// One iconv conversion descriptor, opened on first use and kept for the program's life.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`, calling `on_bad` with the unconvertible input for every sequence the target
  // cannot hold; `on_bad` returns how many input bytes to skip and appends its stand-in.
  template <typename OnBad>
  std::string Run(std::string_view in, OnBad on_bad) const {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char chunk[256];
    while (src_left > 0) {
      char* dst = chunk;
      std::size_t dst_left = sizeof chunk;
      const std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(chunk, static_cast<std::size_t>(dst - chunk));
      if (r != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: a sequence the target cannot hold, or one cut short.
      const std::size_t skip = on_bad(std::string_view(src, src_left), out);
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence starting at s[0], at least 1, never past the end of s. A
// sequence cut short by the end of the text is still one sequence, so it costs one "?".
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  if (n > s.size()) n = s.size();
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8, std::size_t max_bytes) {
  static const Converter to_cp1251("WINDOWS-1251", "UTF-8");
  std::string out = to_cp1251.Run(utf8, [](std::string_view bad, std::string& o) {
    o.push_back('?');
    return Utf8SequenceLength(bad);
  });
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

std::string Cp1251ToUtf8(std::string_view cp1251) {
  static const Converter to_utf8("UTF-8", "WINDOWS-1251");
  return to_utf8.Run(cp1251, [](std::string_view, std::string& o) {
    o.append("\xEF\xBF\xBD");
    return std::size_t{1};
  });
}

}  // namespace krt
