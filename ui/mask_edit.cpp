#include "ui/mask_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <algorithm>

#include "protocol/fields.h"
#include "trace/cp1251.h"

namespace krt {

MaskEdit::MaskEdit(int kind, QWidget* parent) : QLineEdit(parent), kind_(kind) {
  setProperty("Tag", kind);
}

std::string MaskEdit::MaskedText() const {
  return Utf8ToCp1251(displayText().toStdString());
}

void MaskEdit::SetMaskedText(std::string_view cp1251) {
  setText(QString::fromStdString(Cp1251ToUtf8(cp1251)));
}

int MaskEdit::Caret() const {
  return hasSelectedText() ? selectionStart() : cursorPosition();
}

void MaskEdit::SetHandlers(KeyHandler on_key, ExitHandler on_exit) {
  on_key_ = std::move(on_key);
  on_exit_ = std::move(on_exit);
}

void MaskEdit::SetFontWhenUsed(const QFont& font) {
  font_when_used_ = font;
  const auto take_if_shown = [this](const QString& shown) {
    if (!shown.trimmed().isEmpty()) TakeFontWhenUsed();
  };
  font_watch_ = connect(this, &QLineEdit::textChanged, this, take_if_shown);
  if (hasFocus()) TakeFontWhenUsed();
  take_if_shown(text());
}

void MaskEdit::TakeFontWhenUsed() {
  if (!font_when_used_) return;
  disconnect(font_watch_);
  setFont(*font_when_used_);
  font_when_used_.reset();
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
  // Before the line edit starts its caret, which is as tall as the font.
  TakeFontWhenUsed();
  QLineEdit::focusInEvent(event);
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  if (on_key_) on_key_(*this, *event);
  const QString typed = event->text();
  const bool plain_typing =
      !typed.isEmpty() && typed.at(0).isPrint() &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (kind_ == kFieldLabel && plain_typing && !hasSelectedText() &&
      text().size() + typed.size() > maxLength()) {
    // The label is kept padded to its full length, where the line edit would refuse every
    // character; selecting what follows the caret makes the typed text overwrite it.
    const int replaced = std::min<int>(static_cast<int>(typed.size()),
                                       static_cast<int>(text().size()) - cursorPosition());
    if (replaced > 0) setSelection(cursorPosition(), replaced);
  }
  QLineEdit::keyPressEvent(event);
}

void MaskEdit::focusOutEvent(QFocusEvent* event) {
  // Switching to another program or opening a context menu keeps the field the window's
  // current control; only a move to another control leaves it.
  const Qt::FocusReason reason = event->reason();
  if (on_exit_ && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
    on_exit_(*this);
  }
  QLineEdit::focusOutEvent(event);
}

}  // namespace krt
