#pragma once

#include <clocale>
#include <string>

#include <QLocale>

namespace mttest {

// Switches the C library's locale (what printf and strtod follow) and Qt's default locale
// for one scope, and puts back what was there before, never plain "C":
//   TLocaleScope ru("ru_RU.UTF-8", QLocale(QLocale::Russian, QLocale::Russia));
//   if (!ru.Active()) GTEST_SKIP() << "ru_RU.UTF-8 is not generated";
class TLocaleScope {
 public:
  TLocaleScope(const char* aCLocale, const QLocale& aQtLocale)
      : fSavedC(std::setlocale(LC_ALL, nullptr)), fSavedQt(QLocale()) {
    fActive = std::setlocale(LC_ALL, aCLocale) != nullptr;
    QLocale::setDefault(aQtLocale);
  }
  ~TLocaleScope() {
    std::setlocale(LC_ALL, fSavedC.c_str());
    QLocale::setDefault(fSavedQt);
  }
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;

  // False when the C library lacks the locale (not generated on this machine).
  bool Active() const { return fActive; }

 private:
  std::string fSavedC;
  QLocale fSavedQt;
  bool fActive = false;
};

}  // namespace mttest
