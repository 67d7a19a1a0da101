// Feeds arbitrary replies to the answer parser with a real trace and a fake window.
//
// Each piece of at most 255 bytes (the largest count the parser takes) is copied into a heap
// buffer of exactly its size, so the address sanitizer reports any read past the count. Long
// inputs are split into several pieces parsed one after another against the same trace and
// window, which also drives the trace through its wrap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/answer.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window.h"
#include "trace/trace.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static krt::testing::FakeClock clock(0);
  static krt::Trace trace(clock);
  krt::testing::FakeWindow window;

  std::size_t offset = 0;
  do {
    const std::size_t n = size - offset < 255 ? size - offset : 255;
    std::unique_ptr<uint8_t[]> piece(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(piece.get(), data + offset, n);
    // An empty reply is parsed from a null pointer, as nothing may be read from it.
    const uint8_t* buffer = n == 0 ? nullptr : piece.get();

    krt::ParseCounters counters;
    clock.Advance(20);
    ParseAnswer(buffer, static_cast<uint8_t>(n), counters, trace, window);

    Require(counters.position + counters.remaining == n);
    Require(counters.record <= 5);
    Require(trace.Length() < krt::Trace::kWrapAt);
    for (int kind : {krt::kFieldF1, krt::kFieldF2, krt::kFieldF3, krt::kFieldF4, krt::kFieldSync}) {
      const std::string& text = window.fields[static_cast<std::size_t>(kind)];
      Require(text.size() == 6);
      const uint32_t code = krt::ParseField(text, kind);
      Require(krt::ClampFrequency(code, kind) == code);
    }
    Require(window.mode >= 0 && window.mode <= 2);
    Require(window.fields[krt::kFieldLabel].size() == krt::kLabelSize);
    offset += n;
  } while (offset < size);
  return 0;
}
