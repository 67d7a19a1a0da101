/*
 * Diagnoses one port. The port name is resolved to a device and the device is examined, all
 * without opening it. Then a single Check runs through a Sequencer, and each finding is collected
 * as a CheckLine. Analyse turns the collected lines into a conclusion. RecordingPort sits between
 * the Sequencer and the real port, copying every byte with a timestamp. HeldControls keeps the
 * window's buttons and fields off from Begin until Conclude. Begin must run first; after that,
 * Step drives the exchange until the Sequencer is no longer busy, and Conclude then runs once.
 */
#include "link/diagnosis.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "link/accounts.h"
#include "link/port_text.h"

namespace krt {

// --- RecordingPort

RecordingPort::RecordingPort(SerialPort& inner, const Clock& clock)
    : inner_(inner), clock_(clock) {}

// Both records are cleared before the inner open, so a failed open leaves empty reports rather
// than those of an earlier session. The driver's settings, lines and counters are read only once
// the open has succeeded.
std::optional<PortError> RecordingPort::Open(std::string_view com_name) {
  driver_ = OpenSnapshot{};
  record_ = CheckRecord{};
  after_active_ = after_done_ = false;
  std::optional<PortError> error = inner_.Open(com_name);
  if (error) return error;
  open_ = true;
  driver_.settings = inner_.ReadLineSettings();
  driver_.lines = inner_.ReadModemLines();
  driver_.errors_before = inner_.ReadErrorCounts();
  return std::nullopt;
}

void RecordingPort::Close() {
  // The closing error counters are taken before the inner port closes, and only when this port
  // opened it.
  if (open_) driver_.errors_after = inner_.ReadErrorCounts();
  open_ = false;
  after_active_ = false;
  inner_.Close();
}

void RecordingPort::StartWrite(const uint8_t* data, std::size_t count) {
  // Only the first write after Open sets the time origin that Since() measures from.
  if (!record_.ran) {
    record_.ran = true;
    write_start_ = clock_.NowMs();
  }
  record_.sent.insert(record_.sent.end(), data, data + count);
  inner_.StartWrite(data, count);
}

void RecordingPort::StartRead(uint8_t* dest, std::size_t count) {
  read_dest_ = dest;
  read_count_ = count;
  read_seen_ = 0;
  after_active_ = after_done_ = false;
  inner_.StartRead(dest, count);
}

void RecordingPort::Stamp(const uint8_t* dest, std::size_t count, std::size_t& seen,
                          std::vector<uint8_t>& to, std::vector<uint32_t>& at) {
  // Only bytes past `seen` are appended, all with the same timestamp. For example, with seen 3 and
  // count 7, bytes 3 to 6 are added with four copies of now, and seen becomes 7.
  if (count <= seen) return;
  const uint32_t now = Since();
  to.insert(to.end(), dest + seen, dest + count);
  at.insert(at.end(), count - seen, now);
  seen = count;
}

IoStatus RecordingPort::PollRead(std::size_t& received) {
  if (after_active_) return PollAfter(received);
  const IoStatus status = inner_.PollRead(received);
  // Clamping to read_count_ keeps the stamping inside the caller's buffer.
  Stamp(read_dest_, std::min(received, read_count_), read_seen_, record_.received,
        record_.received_ms);
  if (status == IoStatus::kPending) return status;
  record_.read_ended_ms = Since();
  // The after-read starts only for a completed read of exactly kReplySize with keeping-on.
  // after_done_ stops it from starting a second time before the next StartRead.
  if (status != IoStatus::kComplete || !keep_reading_ || after_done_ || read_count_ != kReplySize) {
    return status;
  }
  after_active_ = true;
  after_seen_ = 0;
  // The caller's count is saved here so that PollAfter reports it, not the count of the
  // after-read.
  read_received_ = received;
  // The quiet period is measured from the end of the reply until a later byte arrives.
  last_byte_ = clock_.NowMs();
  // The after-read goes into after_, so the caller's buffer keeps the reply alone.
  inner_.StartRead(after_, kAfterMax);
  return PollAfter(received);
}

IoStatus RecordingPort::PollAfter(std::size_t& received) {
  std::size_t got = 0;
  const IoStatus status = inner_.PollRead(got);
  if (got > after_seen_) last_byte_ = clock_.NowMs();
  Stamp(after_, std::min(got, kAfterMax), after_seen_, record_.after, record_.after_ms);
  received = read_received_;
  const bool quiet = clock_.NowMs() - last_byte_ >= kAfterQuietMs;
  // Reading continues while it is pending, not full, and not quiet. With the last byte at 1000 ms,
  // a poll at 1150 ms keeps waiting; one at 1200 ms ends it complete.
  if (status == IoStatus::kPending && got < kAfterMax && !quiet) return IoStatus::kPending;
  // A failure now (a line hung up after the reply) takes nothing from the read, which had
  // completed; the bytes that came after are what counts here.
  after_active_ = false;
  after_done_ = true;
  return IoStatus::kComplete;
}

IoStatus RecordingPort::WaitRead(std::size_t& received) {
  const IoStatus status = inner_.WaitRead(received);
  Stamp(read_dest_, std::min(received, read_count_), read_seen_, record_.received,
        record_.received_ms);
  record_.read_ended_ms = Since();
  return status;
}

int RecordingPort::ReadTimeLeftMs() const {
  if (!after_active_) return inner_.ReadTimeLeftMs();
  const uint32_t quiet = clock_.NowMs() - last_byte_;
  // This is the quiet time still owed. For example, 150 ms after the last byte it returns 50, and
  // once 200 ms have passed it returns 0.
  return quiet < kAfterQuietMs ? static_cast<int>(kAfterQuietMs - quiet) : 0;
}

// --- HeldControls

void HeldControls::Set(bool on) {
  if (controls_ == nullptr) return;
  for (CommandButton b : {CommandButton::kSend, CommandButton::kGet, CommandButton::kSetGNum}) {
    controls_->SetButtonEnabled(b, on);
  }
  controls_->SetFieldsEnabled(on);
}

void HeldControls::Hold() {
  held_ = true;
  Set(false);
}

void HeldControls::Release() {
  // A Release without a Hold before it leaves the controls alone.
  if (!held_) return;
  held_ = false;
  Set(true);
}

// --- Diagnosis

namespace {

// An absolute path is taken as the device itself. A COM name goes through the map, and an unknown
// name gets no device. The found and skipped lists are filled only when the numbering was
// automatic.
PortResolution Resolve(const std::string& port_name, const DeviceTree& tree) {
  PortResolution port;
  port.port_name = port_name;
  if (!port_name.empty() && port_name.front() == '/') {
    port.device = port_name;
  } else {
    const ComMap map = DescribeComNames(tree);
    for (const ComMapping& m : map.ports) {
      if (m.com_name != port_name) continue;
      port.device = m.device;
      port.from_environment = m.from_environment;
    }
    if (!port.from_environment) {
      port.found = ListSerialDevices(tree);
      port.skipped = map.skipped;
    }
  }
  if (port.device) {
    const std::string resolved = ResolvedPath(*port.device);
    // `resolved` is set whenever realpath gives something other than the device path, including an
    // empty result.
    if (resolved != *port.device) port.resolved = resolved;
  }
  return port;
}

DeviceSnapshot Look(const PortResolution& port, const DeviceTree& tree,
                    const DeviceFactsSource* facts) {
  DeviceSnapshot device;
  if (!port.device) return device;
  struct stat info {};
  // stat follows links; if it fails, the snapshot says the device does not exist.
  if (::stat(port.device->c_str(), &info) == 0) {
    device.exists = true;
    device.character_device = S_ISCHR(info.st_mode);
    device.access = FileAccessOf(info.st_mode, info.st_uid, info.st_gid);
  }
  const bool com = !port.port_name.empty() && port.port_name.front() != '/';
  const ComMapping mapping{com ? port.port_name : std::string(), port.device,
                           port.from_environment};
  // DescribePorts gets this single mapping, with an empty COM name for a path, and its first
  // result is kept.
  device.status = DescribePorts(tree, {mapping}, facts).front();
  return device;
}

}  // namespace

std::string DiagnosisHeading(std::string_view port_name) {
  return "Diagnosis of " + PrintablePath(port_name) + "\n";
}

Diagnosis::Diagnosis(std::string port_name, DeviceTree tree, SerialPort& port, const Clock& clock,
                     Trace& trace, const DeviceFactsSource* facts, WindowOps* controls)
    : port_name_(std::move(port_name)),
      tree_(std::move(tree)),
      facts_(facts),
      port_(port),
      recording_(port, clock),
      window_(port_name_, controls),
      sequencer_(recording_, trace, window_, [](std::string_view) {}),
      driver_(sequencer_, clock) {
  // The finished callback is the only place result_ is filled, including from within Start when
  // the open fails.
  sequencer_.SetFinished([this](const ExchangeResult& result) { result_ = result; });
}

Diagnosis::~Diagnosis() {
  // The inner port is closed directly, so no counters are recorded for a diagnosis that is going
  // away.
  if (recording_.IsOpen()) port_.Close();
}

void Diagnosis::AddCheck(CheckLine line) {
  checks_.push_back(std::move(line));
}

// The device is examined before the open, the controls are held before the exchange starts, and
// keep-reading is turned on before Start so the reply read gets extended.
void Diagnosis::Begin() {
  if (begun_) return;
  begun_ = true;
  input_.port = Resolve(port_name_, tree_);
  input_.device = Look(input_.port, tree_, facts_);
  input_.open.user = CurrentUserAccess();
  AddCheck(PortCheck(input_.port));
  AddCheck(DeviceCheck(input_));
  window_.Hold();
  recording_.KeepReadingAfter(true);
  // The open happens here; a failed one has ended the exchange already.
  driver_.Start(&Sequencer::StartQuery);
  input_.open.error = result_.port_error;
  AddCheck(OpenCheck(input_));
  if (!input_.open.error) {
    for (CheckLine& line : OpenLineChecks(recording_.Driver())) AddCheck(std::move(line));
  }
  // A failed open finishes the exchange inside Start, so the diagnosis concludes at once.
  if (!sequencer_.Busy()) Conclude();
}

void Diagnosis::Step() {
  if (!Active()) return;
  driver_.Step();
  if (!sequencer_.Busy()) Conclude();
}

void Diagnosis::Conclude() {
  const OpenSnapshot& driver = recording_.Driver();
  input_.open.settings = driver.settings;
  input_.open.lines = driver.lines;
  input_.open.errors_before = driver.errors_before;
  input_.open.errors_after = driver.errors_after;
  // After a failed open the check record stays at its defaults, and the exchange checks describe
  // that.
  if (!input_.open.error) {
    input_.check = recording_.Record();
    input_.check.failure = result_.failure;
    input_.check.outcome = result_.answers;
  }
  for (CheckLine& line : ExchangeChecks(input_)) AddCheck(std::move(line));
  analysis_ = Analyse(input_);
  done_ = true;
  // The controls come back only after the analysis is stored and done_ is set.
  window_.Release();
}

std::string Diagnosis::Text() const {
  std::string text = DiagnosisHeading(port_name_);
  for (const CheckLine& line : checks_) text += FormatCheckLine(line);
  if (done_) text += FormatConclusion(analysis_);
  return text;
}

}  // namespace krt
