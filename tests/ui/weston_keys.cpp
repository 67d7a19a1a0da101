// A Weston module for the window tests: the headless back end has no input devices, so this
// module adds a seat with a keyboard and presses keys named on a FIFO. Each line written to
// the FIFO at $KRT01_WESTON_KEYS is a Linux key code (linux/input-event-codes.h); the key is
// pressed and released through the compositor, which sends it to the client with keyboard focus
// as ordinary wl_keyboard events. Its complaints go to standard error.
//   weston --backend=headless-backend.so --modules=/path/to/weston_keys.so

extern "C" {
#include <libweston/libweston.h>
}
#include <fcntl.h>
#include <unistd.h>
#include <wayland-server-core.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Input functions that libweston 10 exports for its back ends but declares only in its
// private headers.
extern "C" {
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec,
                      const char* seat_name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
void weston_seat_release(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);
}

namespace {

struct Keys {
  weston_seat seat{};
  int fd = -1;
  wl_event_source* source = nullptr;
  wl_listener destroy{};
  std::string line;
};

Keys* keys = nullptr;

void Press(uint32_t code) {
  timespec now{};
  weston_compositor_get_time(&now);
  notify_key(&keys->seat, &now, code, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
  notify_key(&keys->seat, &now, code, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
}

int Readable(int fd, uint32_t, void*) {
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] != '\n') {
      keys->line += buffer[i];
      continue;
    }
    char* end = nullptr;
    const unsigned long code = std::strtoul(keys->line.c_str(), &end, 10);
    if (end != keys->line.c_str() && *end == '\0') {
      Press(static_cast<uint32_t>(code));
    } else {
      std::fprintf(stderr, "weston_keys: not a key code: '%s'\n", keys->line.c_str());
    }
    keys->line.clear();
  }
  return 0;
}

void Destroyed(wl_listener*, void*) {
  wl_event_source_remove(keys->source);
  close(keys->fd);
  weston_seat_release(&keys->seat);
  delete keys;
  keys = nullptr;
}

}  // namespace

extern "C" WL_EXPORT int wet_module_init(weston_compositor* compositor, int*, char**) {
  const char* path = std::getenv("KRT01_WESTON_KEYS");
  if (path == nullptr || *path == '\0') {
    std::fputs("weston_keys: KRT01_WESTON_KEYS does not name a FIFO\n", stderr);
    return -1;
  }
  // Opened for writing too, so that the FIFO never reports end of file between writers.
  const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "weston_keys: %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  keys = new Keys;
  keys->fd = fd;
  weston_seat_init(&keys->seat, compositor, "weston_keys");
  if (weston_seat_init_keyboard(&keys->seat, nullptr) < 0) {
    std::fputs("weston_keys: no keyboard\n", stderr);
    return -1;
  }
  keys->source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), fd,
                                      WL_EVENT_READABLE, Readable, nullptr);
  keys->destroy.notify = Destroyed;
  wl_signal_add(&compositor->destroy_signal, &keys->destroy);
  return 0;
}
