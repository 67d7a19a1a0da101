#pragma once

#include <QFont>
#include <QLineEdit>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QFocusEvent;
class QKeyEvent;

namespace krt {

// One setting field: a line edit with the field's mask, its kind (also the dynamic property
// "Tag") and the two events the window handles. The masked text, with the literal comma and
// blanks, is displayText(); SetMaskedText wants the whole padded text (" 5,000").
// The label (kind 5) is always padded to its full length, so a character typed there with
// nothing selected replaces the one after the caret instead of being refused.
class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  // Called before the edit processes the key; the key is never consumed.
  using KeyHandler = std::function<void(MaskEdit& sender, const QKeyEvent& key)>;
  // Called when the focus moves to another control of the window (not when the whole window
  // loses activation or a popup opens).
  using ExitHandler = std::function<void(MaskEdit& sender)>;

  MaskEdit(int kind, QWidget* parent);

  int Kind() const { return kind_; }
  // The masked text as Windows-1251 bytes.
  std::string MaskedText() const;
  void SetMaskedText(std::string_view cp1251);
  // The 0-based caret position: the start of the selection when there is one, so that a
  // repeated Up or Down after the one-character selection it leaves reads the same position.
  int Caret() const;

  void SetHandlers(KeyHandler on_key, ExitHandler on_exit);

  // Gives the field `font` from the first time it gets the focus or holds a character other
  // than a blank. Until then it shows nothing that face would draw, in the font it has, and
  // the face need not be loaded: the label field starts as sixteen blanks.
  void SetFontWhenUsed(const QFont& font);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void TakeFontWhenUsed();

  int kind_;
  std::optional<QFont> font_when_used_;
  QMetaObject::Connection font_watch_;  // the text's watch until the font is taken
  KeyHandler on_key_;
  ExitHandler on_exit_;
};

}  // namespace krt
