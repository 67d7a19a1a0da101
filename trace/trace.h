#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "trace/clock.h"

namespace krt {

// The in-memory record of exchanges: a fixed 32768-byte Windows-1251 text that records are
// formatted into directly, with a 16-bit write offset and the tick at which it was created.
//
// A record starts with "%5u - " and the milliseconds since creation (Elapsed()). Callers run
// TraceCheck(false) after each record, most simply through Record(); once the length has
// reached kWrapAt the next record overwrites the text from its beginning. The invariant "length <
// kWrapAt when a record begins" keeps every record inside the buffer. Appending never allocates.
class Trace {
 public:
  static constexpr std::size_t kSize = 32768;
  static constexpr uint16_t kWrapAt = 30720;

  // Takes the start tick from `clock`, which must outlive the trace.
  explicit Trace(const Clock& clock);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // printf-style append at the current length; the length grows by the characters produced.
  // Output that would pass the end of the buffer is cut there. Does not run the wrap check.
  void TraceAppend(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // A whole record: TraceAppend, then TraceCheck(false). The caller passes Elapsed() for the
  // "%5u - " prefix like any other argument.
  void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The wrap check: with `reset`, or once the length is kWrapAt or more, the length becomes 0.
  // The old text is not cleared.
  void TraceCheck(bool reset);

  // Byte listing: " %03u" per byte, a line feed after every 18 bytes, a wrap check after
  // every byte, then a final line feed and wrap check.
  void TraceDump(const uint8_t* bytes, std::size_t count);

  // Milliseconds since creation, as an unsigned 32-bit difference.
  uint32_t Elapsed() const;
  // Takes the start tick again, now. The window calls it as the last step of its own
  // construction, so that elapsed times count from a window that is ready.
  void TakeStartTick();

  uint16_t Length() const { return length_; }
  // The text written since the last wrap or reset, as Windows-1251 bytes.
  std::string_view Text() const { return {text_, length_}; }
  // The same text decoded to UTF-8, for a debugging view.
  std::string TextUtf8() const;
  // Counts wraps and resets, so a viewer can tell that Text() started again from offset 0.
  uint32_t Generation() const { return generation_; }
  // Called by the wrap check just before the text starts again from offset 0, so a viewer
  // can take the end of the old text first. Empty to stop.
  void SetWrapObserver(std::function<void()> observer) { wrap_observer_ = std::move(observer); }

 private:
  void AppendV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  const Clock& clock_;
  char text_[kSize];  // only [0, length_) is ever read
  uint16_t length_ = 0;
  uint32_t start_tick_;
  uint32_t generation_ = 0;
  std::function<void()> wrap_observer_;
};

}  // namespace krt
