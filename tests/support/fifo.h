#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace krt::testing {

// A named pipe at `path`, and a thread that opens its writing end as soon as a reader has the
// other, writes `content` (at most PIPE_BUF bytes, which one write takes whole) and closes it. It
// polls with O_NONBLOCK, which fails while no reader is there, so it never waits itself. A reader
// that waits in open() for a writer is let go at once: code that reads pipes gets `content`, and
// code that must never open a FIFO fails its test with what it read rather than hanging it. made()
// is false when the pipe could not be made. The destructor stops the thread and removes the pipe.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, std::string content)
      : path_(std::move(path)), content_(std::move(content)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) thread_ = std::thread([this] { Feed(); });
  }
  ~FifoFeeder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (made_) ::unlink(path_.c_str());
  }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }
  // A reader opened the pipe (and was fed).
  bool opened() const { return opened_; }

 private:
  void Feed() {
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      opened_ = true;
      (void)!::write(fd, content_.data(), content_.size());
      ::close(fd);
      return;
    }
  }

  std::string path_;
  std::string content_;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

}  // namespace krt::testing
