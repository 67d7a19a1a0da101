#include "sim/wire.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace krt::sim {

Wire::Wire(std::vector<Generator*> generators, const TimeSource& clock, LineSettings line, Log log)
    : generators_(std::move(generators)),
      clock_(clock),
      line_(line),
      noise_(line.noise_per_billion, line.noise_seed),
      log_(std::move(log)) {}

// Due times are counted from the start of a run rather than added up byte by byte, so they
// never drift below the line time however long the run.
int64_t Wire::OnLine(Run& run, int64_t since_ns) const {
  if (!line_.pace) return since_ns;
  if (since_ns >= run.start_ns + LineTimeNs(run.bytes)) run = {since_ns, 0};
  ++run.bytes;
  return run.start_ns + LineTimeNs(run.bytes);
}

int64_t Wire::Held(int64_t through_ns) {
  if (through_ns > release_ns_) release_ns_ = through_ns + line_.latency_ns;
  return release_ns_;
}

void Wire::ToTool(uint8_t byte, int64_t since_ns) {
  Queue(byte, OnLine(to_tool_run_, since_ns));
}

// Taken when its line is free, the loop hands a byte back the moment it is through at the far
// end: both run times are rounded, so the tool's line would not give that moment exactly.
void Wire::Echo(uint8_t byte, int64_t went_on_ns, int64_t through_ns) {
  if (went_on_ns < to_tool_run_.start_ns + LineTimeNs(to_tool_run_.bytes)) {
    return ToTool(byte, went_on_ns);
  }
  to_tool_run_ = {through_ns, 0};
  Queue(byte, through_ns);
}

void Wire::Queue(uint8_t byte, int64_t through) {
  const uint8_t passed = noise_.Pass(byte);
  if (passed != byte && log_) {
    char line[32];
    std::snprintf(line, sizeof line, "noise: %02X became %02X", byte, passed);
    log_(line);
  }
  to_tool_.push_back({passed, Held(through)});
}

int64_t Wire::FromToolQuietNs() const {
  return from_tool_run_.start_ns + LineTimeNs(from_tool_run_.bytes);
}

void Wire::FromTool(const uint8_t* data, std::size_t count) {
  const int64_t now = clock_.NowNs();
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t through = OnLine(from_tool_run_, now);
    from_tool_.push_back({data[i], through});
    if (!line_.echo) continue;
    const int64_t went_on =
        line_.pace ? from_tool_run_.start_ns + LineTimeNs(from_tool_run_.bytes - 1) : through;
    Echo(data[i], went_on, through);
  }
}

// One byte at a time, so that an answer is timed from the arrival of the byte that completed
// its query even when this runs late, and so that each generator answers each query in turn.
void Wire::Deliver() {
  const int64_t now = clock_.NowNs();
  while (!from_tool_.empty() && from_tool_.front().due_ns <= now) {
    const Timed t = from_tool_.front();
    from_tool_.pop_front();
    const int64_t since = std::max(t.due_ns, FromToolQuietNs());
    for (Generator* generator : generators_) {
      sent_.clear();
      generator->Receive(&t.byte, 1, sent_);
      for (const uint8_t b : sent_) ToTool(b, since);
    }
  }
}

void Wire::DueToTool(std::vector<uint8_t>& out) const {
  out.clear();
  const int64_t now = clock_.NowNs();
  for (const Timed& t : to_tool_) {
    if (t.due_ns > now) break;
    out.push_back(t.byte);
  }
}

void Wire::ToolTook(std::size_t count) {
  to_tool_.erase(to_tool_.begin(),
                 to_tool_.begin() + static_cast<std::ptrdiff_t>(std::min(count, to_tool_.size())));
}

std::optional<int64_t> Wire::NextArrivalNs() const {
  if (from_tool_.empty()) return std::nullopt;
  return from_tool_.front().due_ns;
}

std::optional<int64_t> Wire::NextToToolNs() const {
  if (to_tool_.empty()) return std::nullopt;
  return to_tool_.front().due_ns;
}

}  // namespace krt::sim
