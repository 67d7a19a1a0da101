#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "link/posix_serial_port.h"

namespace krt::cli {
namespace {

volatile std::sig_atomic_t caught = 0;

void Catch(int signal_number) {
  if (caught == 0) {
    caught = signal_number;
    return;
  }
  // A second signal ends the program at once, as without the handlers; the ports it has open
  // are put back as found first, and one line says so, with write(2) alone: a write that was
  // under way may have reached its generator in part.
  static constexpr char kPutBack[] =
      "krt01: stopped at once by a second signal; the ports open were put back as found; a "
      "generator that was being written may hold part of its new values: check it\n";
  static constexpr char kNotAll[] =
      "krt01: stopped at once by a second signal; more ports were open than could be put back: "
      "check their settings; a generator that was being written may hold part of its new "
      "values: check it\n";
  const bool all = RestoreOpenPortsNow();
  const char* line = all ? kPutBack : kNotAll;
  const std::size_t size = all ? sizeof kPutBack - 1 : sizeof kNotAll - 1;
  if (::write(STDERR_FILENO, line, size) < 0) {
    // Nowhere to tell it; the program ends all the same.
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = Catch;
  // The handlers do not interrupt each other: of two signals, one is the first.
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  // No SA_RESTART: a wait on standard input (--from -) ends at the first signal, and the run
  // stops there.
  action.sa_flags = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool Interrupted() {
  return caught != 0;
}

int InterruptSignal() {
  return caught;
}

}  // namespace krt::cli
