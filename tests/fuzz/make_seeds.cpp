// Writes a few replies as binary seed files: a clean reply and some damaged ones.
// Usage: make_fuzz_seeds <directory>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <std::size_t N>
void Append(Bytes& bytes, const std::array<uint8_t, N>& frame) {
  bytes.insert(bytes.end(), frame.begin(), frame.end());
}

Bytes CleanReply() {
  Bytes bytes;
  const uint32_t codes[5] = {96, 98, 200, 520, 39};
  for (uint8_t i = 0; i < 5; ++i) {
    Append(bytes, krt::BuildFrequencyAnswer(2, i, static_cast<uint8_t>(20 + 10 * i), codes[i], i));
  }
  std::array<uint8_t, krt::kLabelSize> label{'K', 'R', 'T', '-', '0', '1'};
  Append(bytes, krt::BuildLabelAnswer(2, label));
  Append(bytes, krt::BuildBatteryAnswer(2, 87));
  return bytes;
}

bool Write(const std::string& dir, const char* name, const Bytes& bytes) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes clean = CleanReply();

  Bytes bad_crc = clean;
  bad_crc[2 * krt::kFrequencyAnswerSize + 12] ^= 0x01;

  Bytes garbage(12, 0xAA);
  garbage.insert(garbage.end(), clean.begin(), clean.end());
  garbage.resize(krt::kReplySize);

  Bytes five(clean.begin(), clean.begin() + 5 * krt::kFrequencyAnswerSize);
  Bytes four_and_tail(clean.begin(), clean.begin() + 4 * krt::kFrequencyAnswerSize);
  four_and_tail.insert(four_and_tail.end(), clean.begin() + 5 * krt::kFrequencyAnswerSize,
                       clean.end());
  Bytes syncs(40, krt::kSync);

  bool ok = Write(dir, "clean_reply", clean) && Write(dir, "bad_crc", bad_crc) &&
            Write(dir, "garbage_in_front", garbage) && Write(dir, "five_answers", five) &&
            Write(dir, "four_answers_and_tail", four_and_tail) && Write(dir, "all_sync", syncs);
  if (!ok) std::perror(dir.c_str());
  return ok ? 0 : 1;
}
