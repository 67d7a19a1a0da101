#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "trace/trace.h"

class QPlainTextEdit;
class QWidget;

namespace krt {

// The trace view: a window of its own (F12) that shows the trace as text, decoded from
// Windows-1251, wide enough for a whole byte listing line. It is built when first opened.
// Shown, it takes the whole text; while it stays visible Refresh() appends what has been
// written since, and a wrap of the trace leaves what it shows in place and goes on from the
// new start. The oldest lines go once it holds 20000.
class TraceView {
 public:
  // `trace` must outlive the view.
  explicit TraceView(const Trace& trace);
  ~TraceView();
  TraceView(const TraceView&) = delete;
  TraceView& operator=(const TraceView&) = delete;

  // Shows the view, building it first if need be, or hides it. F12 in the view does the same.
  void Toggle();
  // Brings a visible view up to date; does nothing while it is hidden. The window calls it
  // after each step of an exchange and from the trace's wrap observer, before a wrap.
  void Refresh();
  // The view's window, or nullptr before it was first opened.
  QWidget* Window() const { return window_.get(); }

 private:
  void Build();

  const Trace& trace_;
  std::unique_ptr<QWidget> window_;
  QPlainTextEdit* view_ = nullptr;
  uint32_t shown_generation_ = 0;
  std::size_t shown_length_ = 0;
};

}  // namespace krt
