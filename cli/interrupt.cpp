#include "cli/interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace krt::cli {
namespace {

volatile std::sig_atomic_t caught = 0;

void Catch(int signal_number) {
  caught = signal_number;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = Catch;
  sigemptyset(&action.sa_mask);
  // The second signal finds the default action again and ends the program. No SA_RESTART: a
  // wait on standard input (--from -) ends at the first signal, and the run stops there.
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

bool Interrupted() {
  return caught != 0;
}

int InterruptSignal() {
  return caught;
}

}  // namespace krt::cli
