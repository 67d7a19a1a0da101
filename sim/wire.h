#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/generator.h"

namespace krt::sim {

// Monotonic time in nanoseconds.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual int64_t NowNs() const = 0;
};

// The time `bytes` bytes take on the line, 19200 baud with a start bit, 8 data bits and 2 stop
// bits, rounded up to the nanosecond: LineTimeNs(26) is 14.9 ms.
constexpr int64_t LineTimeNs(int64_t bytes) {
  return (bytes * 11 * 1'000'000'000LL + 19'199) / 19'200;
}

// The serial line between the tool and the generator, each direction on its own.
//
// Paced, a byte goes onto the line when it is handed over, or when the byte before it is
// through if the line is still busy then, and it is through one byte time later. Only then does
// it reach the other end: the generator is given each of the tool's bytes when its last bit is
// through, and the tool's bytes are due on the pty when theirs is. The generator answers once
// the tool's line has fallen quiet: what it sends goes onto the line when the last byte from
// the tool that was on the line by then is through. So the first byte of the reply to a
// 26-byte request is due 26 + 1 byte times after the request's first byte went onto the line,
// and the reply's last byte 26 + 96 byte times after it.
//
// Unpaced, everything reaches the other end as soon as it is handed over.
class Wire {
 public:
  Wire(Generator& generator, const TimeSource& clock, bool pace);

  // Bytes from the tool, as just read from the pty.
  void FromTool(const uint8_t* data, std::size_t count);

  // Gives the generator the tool's bytes that are through by now, each at its own arrival, and
  // queues what it sends.
  void Deliver();

  // Replaces `out` with the bytes for the tool that are due by now, oldest first. They stay
  // queued until ToolTook says how many of them were written.
  void DueToTool(std::vector<uint8_t>& out) const;
  void ToolTook(std::size_t count);

  // When the next of the tool's bytes that is still on the line arrives; nothing when none is.
  std::optional<int64_t> NextArrivalNs() const;
  // When the next byte for the tool falls due; nothing when none is queued.
  std::optional<int64_t> NextToToolNs() const;
  // Nothing queued for the tool.
  bool ToolQueueEmpty() const { return to_tool_.empty(); }

 private:
  struct Timed {
    uint8_t byte;
    int64_t due_ns;
  };
  // One direction: when its current run of back-to-back bytes started, and how many went on.
  struct Run {
    int64_t start_ns = 0;
    int64_t bytes = 0;
  };
  void Push(Run& run, std::deque<Timed>& queue, const uint8_t* data, std::size_t count,
            int64_t since_ns) const;
  // When the last byte from the tool now on the line is through.
  int64_t FromToolQuietNs() const;

  Generator& generator_;
  const TimeSource& clock_;
  bool pace_;
  std::deque<Timed> from_tool_;
  std::deque<Timed> to_tool_;
  Run from_tool_run_;
  Run to_tool_run_;
  std::vector<uint8_t> sent_;
};

}  // namespace krt::sim
