// The "О программе" dialog (TFAbout).
#pragma once

#include <functional>

#include "ui/fm_TorrMessage.h"

class QLabel;

// "О программе": the program's name with its file version in the caption, the maker as
// developer and rights holder, the maker's and the program's web pages (opened in the
// browser on a click) and the rights notice.
class TFAbout : public TTorrMessageForm2 {
  Q_OBJECT

 public:
  explicit TFAbout(QObject* aOwner = nullptr);

  // "Morvane Torrent v" + the program file's version ("Morvane Torrent v3.0.28.0"; nothing
  // after the "v" when the program carries no version).
  static QString AboutCaption();

  // The main window's "О программе": brings a hidden main window up first (aShowUp, called
  // when aMainForm is not visible), then shows the dialog modally over it and frees it. A
  // request while it is open raises the open one. Trace point "wLVL_About".
  static void Execute(QWidget* aMainForm, const std::function<void()>& aShowUp = {});
  // The open dialog; nullptr between uses.
  static TFAbout* Current();

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  // The window's parts, each with its field's name as object name (tests find them by it:
  // ChildNamed<QLabel>(*form, "LOwner")).
  struct TParts {
    QLabel* Image1 = nullptr;
    TPanel* Panel3 = nullptr;
    QLabel* LOwner = nullptr;
    QLabel* LVexaSite = nullptr;  // link: its text is the address
    QLabel* LProgSite = nullptr;
    QLabel* LProgSiteURL = nullptr;  // link: its text is the address
    QLabel* LCopyrights = nullptr;
    QLabel* img_MV = nullptr;
  };
  TParts FUi;
  void LinkClick(QLabel* aLink);
};
