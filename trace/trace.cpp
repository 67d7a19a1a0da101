#include "trace/trace.h"

#include <cstdio>
#include <ctime>

#include "trace/cp1251.h"

namespace krt {

uint32_t SteadyClock::NowMs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The text is left unwritten: only the first length_ bytes are ever read, and a buffer that is
// not cleared costs no memory until records reach its pages.
Trace::Trace(const Clock& clock) : clock_(clock), start_tick_(clock.NowMs()) {}

void Trace::TraceAppend(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(format, args);
  va_end(args);
}

void Trace::Record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(format, args);
  va_end(args);
  TraceCheck(false);
}

void Trace::AppendV(const char* format, va_list args) {
  const std::size_t room = kSize - length_;
  const int produced = std::vsnprintf(text_ + length_, room, format, args);
  if (produced <= 0) return;
  // vsnprintf keeps one byte for its terminator, so at most room - 1 characters land.
  const std::size_t stored = static_cast<std::size_t>(produced) < room ? produced : room - 1;
  length_ = static_cast<uint16_t>(length_ + stored);
}

void Trace::TraceCheck(bool reset) {
  if (reset || length_ >= kWrapAt) {
    if (wrap_observer_) wrap_observer_();
    length_ = 0;
    ++generation_;
  }
}

void Trace::TraceDump(const uint8_t* bytes, std::size_t count) {
  uint8_t line = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const uint16_t before = length_;
    TraceAppend(" %03u", static_cast<unsigned>(bytes[i]));
    line = static_cast<uint8_t>(line + (length_ - before));
    if (line >= 72) {
      TraceAppend("\n");
      line = 0;
    }
    TraceCheck(false);
  }
  Record("\n");
}

uint32_t Trace::Elapsed() const {
  return clock_.NowMs() - start_tick_;
}

void Trace::TakeStartTick() {
  start_tick_ = clock_.NowMs();
}

std::string Trace::TextUtf8() const {
  return Cp1251ToUtf8(Text());
}

}  // namespace krt
