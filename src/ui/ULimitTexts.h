// The warnings shown when the limit of active downloads refuses a request.
#pragma once

#include <QString>

// The warnings shown when the limit of active downloads refuses a request: adding a torrent
// and resuming one ask the user to stop something; "Запустить все" asks to wait.
inline QString ActiveLimitText() {
  return QStringLiteral(
      "Достигнут предел максимального количества одновременных закачек.\r\n"
      "Остановите некоторые закачки или зайдите в Настройки программы\r\n"
      "параметр: \"Максимальное количество загружаемых торрентов\".");
}

inline QString ActiveLimitAllText() {
  return QStringLiteral(
      "Достигнут предел максимального количества одновременных закачек.\r\n"
      "Подождите завершения запущенных закачек или измените в Настройках программы\r\n"
      "параметр: \"Максимальное количество загружаемых торрентов\".");
}
