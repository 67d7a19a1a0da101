#include "ui/signal_quit.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <utility>

#include "link/posix_serial_port.h"

namespace krt {
namespace {

// The pipe's writing end, for the handler; -1 while no object has the handlers.
volatile std::sig_atomic_t signal_pipe = -1;

constexpr int kIdleCheckMs = 20;

// Whether one of the three came already; taken in one step, so that of two signals on two
// threads one is the first.
std::atomic<int> signals_seen{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler takes it");

// The thread that runs the window and closes its ports. Qt's own threads may be the ones a
// signal is delivered to; the second signal is passed on to this thread, so that the ports are
// never put back while this thread is in the middle of closing one (it closes the descriptor
// only after the port has left the list RestoreOpenPortsNow reads).
pthread_t window_thread;

void WriteSignal(int signal_number) {
  if (signals_seen.exchange(1) != 0) {
    if (!pthread_equal(pthread_self(), window_thread)) {
      pthread_kill(window_thread, signal_number);
      return;
    }
    // A second signal ends the program at once, as without the handlers; the ports open are
    // put back as found first.
    RestoreOpenPortsNow();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  (void)!::write(signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

SignalQuit::SignalQuit(QWidget& window, std::function<void()> stop, std::function<bool()> busy,
                       std::function<void(int status)> quit, QObject* parent)
    : QObject(parent),
      window_(window),
      stop_(std::move(stop)),
      busy_(std::move(busy)),
      quit_(std::move(quit)) {
  if (signal_pipe >= 0 || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalQuit::Caught);
  idle_check_ = new QTimer(this);
  idle_check_->setInterval(kIdleCheckMs);
  connect(idle_check_, &QTimer::timeout, this, &SignalQuit::QuitWhenIdle);

  signal_pipe = pipe_[1];
  window_thread = pthread_self();
  struct sigaction action {};
  action.sa_handler = WriteSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  // A second one ends the program (WriteSignal). SA_RESTART, so that no system call of Qt's
  // sees EINTR.
  signals_seen.store(0);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &former_[i]);
  }
  installed_ = true;
}

SignalQuit::~SignalQuit() {
  if (!installed_) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &former_[i], nullptr);
  }
  signal_pipe = -1;
  delete notifier_;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void SignalQuit::Caught() {
  unsigned char bytes[8];
  const ssize_t n = ::read(pipe_[0], bytes, sizeof bytes);
  // Only the first signal is written here; a second one ends the program in the handler.
  if (n <= 0 || signal_ != 0) return;
  signal_ = bytes[0];
  window_.setEnabled(false);
  // Before the first look at `busy`: a request kept to start later is no exchange under way.
  if (stop_) stop_();
  QuitWhenIdle();
}

void SignalQuit::QuitWhenIdle() {
  if (busy_()) {
    if (!idle_check_->isActive()) idle_check_->start();
    return;
  }
  idle_check_->stop();
  notifier_->setEnabled(false);
  quit_(128 + signal_);
}

}  // namespace krt
