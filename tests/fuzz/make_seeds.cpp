// Writes a few replies as binary seed files for the answer parser's fuzzer: the reference reply
// and some damaged ones.
// Usage: make_fuzz_seeds <directory>   (tests/fuzz/seeds/parse_answer)

#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/reference_reply.h"

namespace {

using krt::testing::Bytes;

// Joins dir and name with a slash and writes the bytes in one binary fwrite. The file is always
// closed before the write's result is checked, and either failure gives false, so a short write is
// reported even when fclose succeeds.
bool Write(const std::string& dir, const char* name, const Bytes& bytes) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace krt::testing;
  // A wrong argument count prints the usage and exits with 2, unlike the 1 given for a failed
  // write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const Bytes clean = ReferenceReply();

  Bytes bad_crc = clean;
  // Flips byte 12 of the third answer, so the reference reply stays full length but that answer
  // fails its check.
  FlipByte(bad_crc, 2 * krt::kFrequencyAnswerSize + 12);

  Bytes garbage = clean;
  // Inserts 12 garbage bytes at the front, then cuts back to kReplySize, so the reply's last 12
  // bytes are dropped.
  InsertGarbage(garbage, 0, 12);
  Cut(garbage, krt::kReplySize);

  Bytes five = clean;
  // Cutting at kReferenceLabelAt keeps only what precedes the label, the five frequency answers.
  Cut(five, kReferenceLabelAt);
  // Takes the first four answers, then everything from the label on, so the fifth answer is
  // missing.
  Bytes four_and_tail(clean.begin(), clean.begin() + 4 * krt::kFrequencyAnswerSize);
  four_and_tail.insert(four_and_tail.end(), clean.begin() + kReferenceLabelAt, clean.end());
  const Bytes syncs(40, krt::kSync);

  // The && chain stops at the first failed write, so perror reports the errno that write left.
  bool ok = Write(dir, "clean_reply", clean) && Write(dir, "bad_crc", bad_crc) &&
            Write(dir, "garbage_in_front", garbage) && Write(dir, "five_answers", five) &&
            Write(dir, "four_answers_and_tail", four_and_tail) && Write(dir, "all_sync", syncs);
  if (!ok) std::perror(dir.c_str());
  return ok ? 0 : 1;
}
