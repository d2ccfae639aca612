#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/TPrompt.h"

namespace mttest {

// One question or message the core showed.
struct TShown {
  std::string kind;  // "message", "retry", "yesno"
  TMessageKind regime = TMessageKind::Information;
  QString caption;
  QString text;
};

// Answers come from the queues (front first); an empty queue answers "Отмена"/"Нет".
// An answer may be a function, so a test can change the world while the dialog is "open".
class ScriptedPrompt : public TPrompt {
 public:
  using TAnswer = std::function<bool()>;
  std::vector<TShown> shown;
  std::deque<TAnswer> retryAnswers;
  std::deque<TAnswer> yesNoAnswers;

  void Retry(bool aAnswer) {
    retryAnswers.push_back([aAnswer] { return aAnswer; });
  }
  void YesNo(bool aAnswer) {
    yesNoAnswers.push_back([aAnswer] { return aAnswer; });
  }

  bool ShowTorrMessage(TMessageKind aRegime, const QString& aCaption, const QString& aMess) override {
    shown.push_back({"message", aRegime, aCaption, aMess});
    return true;
  }
  bool ShowTorrRetryMessage(TMessageKind aRegime, const QString& aCaption, const QString& aMess) override {
    shown.push_back({"retry", aRegime, aCaption, aMess});
    return Pop(retryAnswers);
  }
  bool ShowTorrYesNoMessage(TMessageKind aRegime, const QString& aCaption, const QString& aMess) override {
    shown.push_back({"yesno", aRegime, aCaption, aMess});
    return Pop(yesNoAnswers);
  }
  // Answers of the three-answer question, in order; 0 once they run out.
  std::deque<std::function<int()>> ext1Answers;
  int ShowTorrExt1Message(const QString& aCaption, const QString& aMess, const QString&, const QString&,
                          const QString&) override {
    shown.push_back({"ext1", TMessageKind::Information, aCaption, aMess});
    if (ext1Answers.empty()) return 0;
    auto answer = std::move(ext1Answers.front());
    ext1Answers.pop_front();
    return answer();
  }
  // "kind|caption|text" for each message and question, in order.
  QStringList Summary() const {
    QStringList lines;
    for (const auto& s : shown)
      lines << QString::number(static_cast<int>(s.regime)) + QLatin1Char('|') + s.caption + QLatin1Char('|') +
                   s.text;
    return lines;
  }
  int Count(const std::string& aKind) const {
    int n = 0;
    for (const auto& s : shown) n += s.kind == aKind ? 1 : 0;
    return n;
  }

 private:
  static bool Pop(std::deque<TAnswer>& q) {
    if (q.empty()) return false;
    TAnswer a = std::move(q.front());
    q.pop_front();
    return a();
  }
};

}  // namespace mttest
