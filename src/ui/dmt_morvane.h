// The program's shared look: the style module (TTorrStyle_DM).
#pragma once

#include <QObject>
#include <QString>

// The program's shared look: the style sheet that every window takes once this module
// exists (it is made right after the main window, see TFMain::ApplyStyleLookup).
class TTorrStyle_DM : public QObject {
  Q_OBJECT

 public:
  explicit TTorrStyle_DM(QObject* aOwner = nullptr);
  ~TTorrStyle_DM() override;

  // The style sheet of the program's windows and the main window's list.
  QString StyleBook_A() const { return FStyleBook_A; }

 private:
  QString FStyleBook_A;
};

// Null until the module is made; cleared when it goes.
extern TTorrStyle_DM* TorrStyle_DM;
