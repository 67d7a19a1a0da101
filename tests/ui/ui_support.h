#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <initializer_list>
#include <memory>

#include "ui/main.h"

namespace krt::testing {

// Closes every modal box as soon as it is up, keeping what the last one showed.
struct ModalCloser {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int seen = 0;
  QTimer timer;

  ModalCloser() {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ++seen;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->close();
    });
    timer.start();
  }
};

// The window's three command buttons and eight fields that are enabled, by name, sorted. Named
// one by one: a dialog of the window (Diagnose...) has buttons of its own.
inline QStringList EnabledControls(const TForm1& form) {
  QStringList on;
  for (QWidget* w : std::initializer_list<QWidget*>{
           form.Button_Send, form.Button_Get, form.Button_SetGNum, form.MaskE_MHz_F1,
           form.MaskE_MHz_F2, form.MaskE_MHz_F3, form.MaskE_MHz_F4, form.MaskE_MHz_F5,
           form.MaskE_Pwr_0, form.MaskE_TRKText, form.MaskE_GenNum}) {
    if (w->isEnabled()) on << w->objectName();
  }
  on.sort();
  return on;
}

// A new window, shown and active, with COM1 left to the automatic mapping; null when it did
// not become active.
inline std::unique_ptr<TForm1> ActiveWindow() {
  qunsetenv("KRT01_COM1");
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get())) return nullptr;
  return form;
}

// The tool tip on show, as the text a user reads.
inline QString ShownToolTip() {
  QTextDocument document;
  document.setHtml(QToolTip::text());
  return document.toPlainText();
}

}  // namespace krt::testing
