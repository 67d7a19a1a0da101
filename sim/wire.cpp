#include "sim/wire.h"

#include <algorithm>

namespace krt::sim {

Wire::Wire(Generator& generator, const TimeSource& clock, bool pace)
    : generator_(generator), clock_(clock), pace_(pace) {}

// Due times are counted from the start of a run rather than added up byte by byte, so they
// never drift below the line time however long the run.
void Wire::Push(Run& run, std::deque<Timed>& queue, const uint8_t* data, std::size_t count,
                int64_t since_ns) const {
  if (!pace_) {
    for (std::size_t i = 0; i < count; ++i) queue.push_back({data[i], since_ns});
    return;
  }
  if (since_ns >= run.start_ns + LineTimeNs(run.bytes)) run = {since_ns, 0};
  for (std::size_t i = 0; i < count; ++i) {
    ++run.bytes;
    queue.push_back({data[i], run.start_ns + LineTimeNs(run.bytes)});
  }
}

int64_t Wire::FromToolQuietNs() const {
  return from_tool_run_.start_ns + LineTimeNs(from_tool_run_.bytes);
}

void Wire::FromTool(const uint8_t* data, std::size_t count) {
  Push(from_tool_run_, from_tool_, data, count, clock_.NowNs());
}

void Wire::Deliver() {
  const int64_t now = clock_.NowNs();
  if (!pace_) {
    if (from_tool_.empty()) return;
    std::vector<uint8_t> bytes;
    for (const Timed& t : from_tool_) bytes.push_back(t.byte);
    from_tool_.clear();
    sent_.clear();
    generator_.Receive(bytes.data(), bytes.size(), sent_);
    Push(to_tool_run_, to_tool_, sent_.data(), sent_.size(), now);
    return;
  }
  // One byte at a time, so that an answer is timed from the arrival of the byte that completed
  // its query even when this runs late.
  while (!from_tool_.empty() && from_tool_.front().due_ns <= now) {
    const Timed t = from_tool_.front();
    from_tool_.pop_front();
    sent_.clear();
    generator_.Receive(&t.byte, 1, sent_);
    Push(to_tool_run_, to_tool_, sent_.data(), sent_.size(), std::max(t.due_ns, FromToolQuietNs()));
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
