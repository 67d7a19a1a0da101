#include "ui/trace_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <string>
#include <string_view>

#include "trace/cp1251.h"

namespace krt {

TraceView::TraceView(const Trace& trace) : trace_(trace) {}

TraceView::~TraceView() = default;

void TraceView::Build() {
  window_ = std::make_unique<QWidget>();
  window_->setObjectName(QStringLiteral("TraceWindow"));
  window_->setWindowTitle(QStringLiteral("Trace"));
  window_->setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QPlainTextEdit(window_.get());
  view_->setObjectName(QStringLiteral("TraceView"));
  view_->setAccessibleName(QStringLiteral("Trace"));
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // A long session's view is bounded: the oldest lines go first.
  view_->setMaximumBlockCount(20000);
  layout->addWidget(view_);
  // Wide enough for a whole byte listing line (18 values of four characters) and a little.
  const QFontMetrics fm(view_->font());
  const int columns = fm.horizontalAdvance(QString(80, QLatin1Char('0')));
  window_->resize(columns + 2 * view_->frameWidth() +
                      view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                      static_cast<int>(2 * view_->document()->documentMargin()) + 4,
                  std::max(360, 24 * fm.lineSpacing()));
  auto* f12 = new QShortcut(QKeySequence(Qt::Key_F12), window_.get());
  QObject::connect(f12, &QShortcut::activated, window_.get(), [this] { Toggle(); });
}

void TraceView::Toggle() {
  if (!window_) Build();
  if (window_->isVisible()) {
    window_->hide();
    return;
  }
  window_->show();
  window_->raise();
  view_->setPlainText(QString::fromStdString(trace_.TextUtf8()));
  shown_generation_ = trace_.Generation();
  shown_length_ = trace_.Length();
}

void TraceView::Refresh() {
  if (!view_ || !window_->isVisible()) return;
  // The wrap check calls this before it starts the text again, so after a wrap the view
  // keeps everything and goes on from offset 0.
  if (shown_generation_ != trace_.Generation()) {
    shown_generation_ = trace_.Generation();
    shown_length_ = 0;
  }
  const std::string_view text = trace_.Text();
  if (text.size() <= shown_length_) return;
  // Appending through a cursor of its own leaves the user's selection alone.
  QTextCursor end(view_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromStdString(Cp1251ToUtf8(text.substr(shown_length_))));
  shown_length_ = text.size();
}

}  // namespace krt
