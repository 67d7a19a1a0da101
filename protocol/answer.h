#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/window_ops.h"
#include "trace/trace.h"

namespace krt {

// Receive-side counters, kept with the exchange's other counters.
struct ParseCounters {
  uint8_t position = 0;   // read position in the receive buffer
  uint8_t remaining = 0;  // bytes not yet consumed
  uint8_t record = 0;     // accepted frequency answers
};

// Why a frequency answer whose frame header was right (type 0x00, length 9) was refused.
enum class Refusal : uint8_t { kGeneratorNumber, kChecksum };

// What one parse of a reply accepted, and what it refused, for a user who does not read the
// trace: the window's notice and the command line's exit status are made from it.
struct AnswerOutcome {
  uint8_t received = 0;                // bytes of the reply
  std::array<bool, 5> frequency = {};  // an answer for frequency index n was accepted
  bool label = false;                  // the label answer (label and generator number)
  bool battery = false;                // the battery answer
  // Refused frequency answers that name a frequency index 0-4, in reply order. Frames with
  // a wrong type, length or index name nothing trustworthy and are only traced.
  struct Refused {
    uint8_t index;
    Refusal why;
  };
  static constexpr std::size_t kRefusedMax = 5;
  std::array<Refused, kRefusedMax> refused = {};
  uint8_t refused_count = 0;

  // Every frequency, the label and the battery charge were read.
  bool Complete() const;
  // Nothing at all came back.
  bool Empty() const { return received == 0; }
  // Not one answer was accepted: nothing came, or noise, or only answers that were rejected.
  bool NoneAccepted() const;
};

// One line for the user: "" for a complete reply; "No answer from the generator" for an empty
// one; otherwise "Answer incomplete: " and what was refused and what was not read, e.g.
// "Answer incomplete: F3 rejected, bad checksum; label, number and battery not read".
std::string DescribeOutcome(const AnswerOutcome& outcome);
// What DescribeOutcome tells after "Answer incomplete: ", for a reply that is neither complete
// nor empty: "F3 rejected, bad checksum; label, number and battery not read".
std::string DescribeMissing(const AnswerOutcome& outcome);

// `items` joined as a list in a sentence: "a", "a and b", "a, b and c"; "" for none.
std::string JoinedList(const std::vector<std::string>& items);

// Parses a reply to the query message: up to five frequency answers (each found by searching
// for the sync byte), then the label answer and the battery answer at the read position.
// Every accepted answer is shown through `window` at once; every rejected one leaves one
// "ERROR: parse" line in `trace`. Sets `counters` to {0, count, 0} first. Reads only
// buffer[0, count); count is at most 255. Returns what was accepted and refused.
AnswerOutcome ParseAnswer(const uint8_t* buffer, uint8_t count, ParseCounters& counters,
                          Trace& trace, WindowOps& window);

}  // namespace krt
