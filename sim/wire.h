#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/generator.h"
#include "sim/noise.h"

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

// What the line and the tool's adapter do to the bytes besides carrying them.
struct LineSettings {
  bool pace = false;  // both ways at the line rate
  bool echo = false;  // every byte from the tool comes back to it (a looped-back cable)
  uint32_t noise_per_billion = 0;  // the chance of a bit error in a byte for the tool, of 10^9
  uint64_t noise_seed = kDefaultNoiseSeed;
  int64_t latency_ns = 0;  // the adapter's latency timer for bytes to the tool; 0 for none
};

// The serial line between the tool and the generators on it, each direction on its own.
//
// Paced, a byte goes onto the line when it is handed over, or when the byte before it is
// through if the line is still busy then, and it is through one byte time later. Only then does
// it reach the other end: the generators are given each of the tool's bytes when its last bit
// is through, and the tool's bytes are due on the pty when theirs is. A generator answers once
// the tool's line has fallen quiet: what it sends goes onto the line when the last byte from
// the tool that was on the line by then is through. So the first byte of the reply to a
// 26-byte request is due 26 + 1 byte times after the request's first byte went onto the line,
// and the reply's last byte 26 + 96 byte times after it. Unpaced, every byte is through as
// soon as it is handed over.
//
// Several generators on one line are each given every byte from the tool, one byte at a time,
// in the order they were passed in, and what they send goes onto the line in that order: each
// query frame is answered by the first, then by the second, as if each waited for the line to
// be free. (Real generators would talk over each other; a collision's bytes are not played.)
//
// With echo, each byte from the tool also comes back to it on the tool's own line, through at
// the tool when it is through at the generators; a reply follows the echo of its request, as it
// only starts once the request is through. With noise, every byte for the tool, echo included,
// passes LineNoise seeded as set. With a latency, bytes for the tool that are through wait in
// the adapter: the first one through while none waits starts the adapter's timer, and when it
// runs out, the latency later, every byte waiting goes to the tool at once, so none waits
// longer than the latency.
class Wire {
 public:
  // One line for each byte the noise changed: "noise: 23 became 2B".
  using Log = std::function<void(std::string_view line)>;

  // `generators` are on the line, in the order they answer; they outlive the wire.
  Wire(std::vector<Generator*> generators, const TimeSource& clock, LineSettings line,
       Log log = {});

  // Bytes from the tool, as just read from the pty.
  void FromTool(const uint8_t* data, std::size_t count);

  // Gives the generators the tool's bytes that are through by now, each at its own arrival,
  // and queues what they send.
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
  // When one more byte that may go onto `run`'s line at `since_ns` is through.
  int64_t OnLine(Run& run, int64_t since_ns) const;
  // Puts a byte for the tool onto its line at `since_ns` or after the bytes before it.
  void ToTool(uint8_t byte, int64_t since_ns);
  // Returns a byte from the tool that went onto its line at `went_on_ns` and is through at the
  // far end at `through_ns` to the tool.
  void Echo(uint8_t byte, int64_t went_on_ns, int64_t through_ns);
  // Queues a byte for the tool through at `through`, after the noise and the adapter.
  void Queue(uint8_t byte, int64_t through);
  // When a byte through at `through_ns` leaves the adapter.
  int64_t Held(int64_t through_ns);
  // When the last byte from the tool now on the line is through.
  int64_t FromToolQuietNs() const;

  std::vector<Generator*> generators_;
  const TimeSource& clock_;
  LineSettings line_;
  LineNoise noise_;
  Log log_;
  std::deque<Timed> from_tool_;
  std::deque<Timed> to_tool_;
  Run from_tool_run_;
  Run to_tool_run_;
  int64_t release_ns_ = std::numeric_limits<int64_t>::min();  // the adapter's timer runs out
  std::vector<uint8_t> sent_;
};

}  // namespace krt::sim
