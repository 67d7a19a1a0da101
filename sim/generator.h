#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frames.h"

namespace krt::sim {

// What the generator holds. Frequencies are codes in 125 kHz steps, element n is frequency
// index n of the protocol (F1-F4, then the sync frequency).
struct GeneratorState {
  std::array<uint32_t, 5> frequency{40, 40, 40, 40, 39};
  uint8_t level_code = 47;
  uint8_t mode = 0;  // 0 "Pilot signals", 1 "Continuous", 2 "Scanning"
  std::array<uint8_t, kLabelSize> label{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  uint8_t number = 1;  // 1-8
  uint8_t battery = 100;

  bool operator==(const GeneratorState&) const = default;
};

// Ways to spoil the replies, and the writes. A reply is the answers to one query message: it
// starts with the first query frame after a non-query frame, after a battery query or at
// start-up, and ends with the battery query (or the next non-query frame). Answers are numbered
// from 1 within their reply; byte counts cover every byte sent for the reply, garbage included.
struct Faults {
  bool no_answer = false;                         // answer nothing at all
  std::size_t garbage = 0;                        // this many bytes, never 0x55, before each reply
  std::size_t bad_crc = 0;                        // corrupt the checksum of this answer (0: none)
  std::size_t missing = 0;                        // leave this answer out (0: none)
  std::optional<std::size_t> cut = std::nullopt;  // send only the first N bytes of each reply
  std::optional<std::size_t> hangup =
      std::nullopt;            // after N bytes of a reply, send nothing more, hang up
  bool ignore_writes = false;  // take setting frames, log them, keep the state as it was
};

// The generator's side of the line, without the line: bytes from the tool go in, the bytes the
// generator sends back come out.
//
// Incoming bytes are split into frames by the sync byte, the frame type and that type's fixed
// size. A frame of unknown type, with a bad checksum or with an out-of-range index or number
// is ignored, and the search for the next frame starts at the byte after its sync byte. The
// setting frames change the state and are not answered; each query frame is answered at once
// with its answer (generator number - 1, level code and mode from the state).
class Generator {
 public:
  // One line per accepted or ignored frame, per answer sent, per setting applied ("set F1
  // 12,250", "set sync  4,875", "set level  99,9 (code 47)", "set mode 2", "set label <16
  // characters, UTF-8>", "set number 3"; with ignore_writes the same line ends in " (ignored)")
  // and per finished reply ("reply 96 bytes").
  using Log = std::function<void(std::string_view line)>;

  explicit Generator(GeneratorState state = {}, Faults faults = {}, Log log = {});

  // Takes `count` bytes from the line and appends what the generator sends to `out`. After a
  // hang-up it takes and sends nothing.
  void Receive(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out);

  // True once the hang-up fault has fired: everything of the reply up to that point has been
  // handed out and the line is to be dropped.
  bool HungUp() const { return hung_up_; }
  const GeneratorState& State() const { return state_; }

 private:
  void Parse(std::vector<uint8_t>& out);
  void Apply(const uint8_t* frame, std::size_t size, std::vector<uint8_t>& out);
  void ApplySetting(const uint8_t* frame, const std::string& rx);
  void AnswerQuery(const uint8_t* frame, const std::string& rx, std::vector<uint8_t>& out);
  void Answer(const uint8_t* answer, std::size_t size, std::vector<uint8_t>& out);
  void Emit(const uint8_t* bytes, std::size_t size, const char* what, std::vector<uint8_t>& out);
  void BeginReply(std::vector<uint8_t>& out);
  void EndReply();
  void Say(std::string_view line) const;

  GeneratorState state_;
  Faults faults_;
  Log log_;
  std::vector<uint8_t> pending_;  // bytes not yet formed into a frame
  bool in_reply_ = false;
  std::size_t reply_bytes_ = 0;  // sent for the current reply
  std::size_t answer_no_ = 0;    // answers of the current reply so far, sent or not
  bool hung_up_ = false;
};

}  // namespace krt::sim
