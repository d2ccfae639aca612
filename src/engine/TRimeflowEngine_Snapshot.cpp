// TRimeflowEngine: the snapshot's readers, what the exports copy from (records, file
// records, errors), and what the program reads beside them (the torrents that changed, the
// payload totals).
#include "TRimeflowEngine.h"

#include <algorithm>
#include <cstring>

#include <libtorrent/alert_types.hpp>

#include "EngineText.h"
#include "TRimeflowEngine_Slot.h"

namespace rimeflow {

namespace {

// The system's error number behind a libtorrent error, 0 when it is not one.
std::uint32_t SystemErrorNumber(const lt::error_code& error) {
  // Only the generic and system categories carry the operating system's error numbers; a
  // libtorrent error of any other category, and a value of zero or below, gives 0.
  if (error.category() == boost::system::generic_category() ||
      error.category() == boost::system::system_category())
    return error.value() > 0 ? static_cast<std::uint32_t>(error.value()) : 0;
  return 0;
}

// The text must be no longer than kRimeflowNameUnits; the rest of the field is filled with zeros,
// so a shorter text always ends with one.
void PutFieldText(const std::u16string& text, char16_t* field) {
  std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
  std::fill(field + text.size(), field + kRimeflowNameUnits, u'\0');
}

}  // namespace

std::uint32_t TRimeflowEngine::SlotCount() const {
  std::shared_lock lock(fLock);
  // A table of at most one slot reports 0. Otherwise the count includes empty slots, so an id
  // below it may still be dead (see IsLive).
  return fSlots.size() > 1 ? static_cast<std::uint32_t>(fSlots.size()) : 0;
}

bool TRimeflowEngine::IsLive(std::uint32_t id) const {
  std::shared_lock lock(fLock);
  return id < fSlots.size() && fSlots[id];
}

bool TRimeflowEngine::TorrentInfo(std::uint32_t id, TMyTorrent* info) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  // Straight into the caller's record: a list reads every torrent's record again and again.
  const TTorrentFigures& from = fSlots[id]->info;
  // Only the head's kRimeflowHeadBytes are copied as they stand; the name is then written into its
  // fixed field.
  std::memcpy(static_cast<void*>(info), static_cast<const TMyTorrentHead*>(&from), kRimeflowHeadBytes);
  PutFieldText(from.Name, info->Name);
  return true;
}

bool TRimeflowEngine::FileInfo(std::uint32_t id, std::uint32_t file, TMyFile* info) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id] || file >= fSlots[id]->files.size()) return false;
  const TFileFigures& from = fSlots[id]->files[file];
  // The record is built locally and copied whole, so the path field is zero-filled past its text.
  TMyFile record;
  record.offset = from.offset;
  record.size = from.size;
  record.file_base = from.file_base;
  record.mtime = from.mtime;
  PutFieldText(from.path, record.path);
  record.priority = from.priority;
  record.Downloaded = from.Downloaded;
  std::memcpy(info, &record, sizeof(TMyFile));
  return true;
}

bool TRimeflowEngine::TorrentError(std::uint32_t id, TMyAlert* alert) const {
  std::shared_lock lock(fLock);
  if (id >= fSlots.size() || !fSlots[id]) return false;
  const TSlot& slot = *fSlots[id];
  if (!slot.HasError()) return false;
  const TSlot::TFault& fault = *slot.fault;
  std::uint32_t file = kRimeflowBadId;
  // There is no break, so the last file that matches wins. kRimeflowBadId stays when no file does,
  // as with the default errorFile of -1.
  for (std::size_t i = 0; i < slot.files.size(); ++i) {
    if (slot.EngineFile(i) == fault.errorFile) file = static_cast<std::uint32_t>(i);
  }
  // The path libtorrent named, else the file's (or the folder's), with "\\" separators.
  std::u16string text = Utf8ToUtf16(fault.errorPath.empty() ? *slot.folder : fault.errorPath);
  // Example: with no path named and file 2 at fault, the text becomes the folder, '/', then file
  // 2's path up to its first zero unit.
  if (fault.errorPath.empty() && file != kRimeflowBadId) {
    const std::u16string& units = slot.files[file].path;
    text += u'/';
    for (std::size_t i = 0; i < units.size() && units[i]; ++i) text += units[i];
  }
  std::replace(text.begin(), text.end(), u'/', u'\\');
  alert->atype = kRimeflowAlertTorrentError;
  alert->torrent = id;
  alert->FileID = file;
  alert->Piece = kRimeflowBadId;
  alert->Error = SystemErrorNumber(fault.error);
  constexpr std::size_t kUnits = sizeof(alert->text) / sizeof(char16_t);
  // Cutting to kUnits - 1 leaves room for the zero that c_str adds, which the memcpy copies too.
  if (text.size() >= kUnits) text.resize(kUnits - 1);
  std::memcpy(alert->text, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

void TRimeflowEngine::NoteChanged(std::uint32_t id, TSlot& slot) {
  // listedChanged keeps an id in fChanged at most once until TakeChanged hands it out.
  if (slot.listedChanged) return;
  slot.listedChanged = true;
  fChanged.push_back(id);
}

std::uint32_t TRimeflowEngine::TakeChanged(std::uint32_t* ids, std::uint32_t room) {
  std::unique_lock lock(fLock);
  std::uint32_t written = 0;
  std::size_t taken = 0;
  // Ids of deleted slots are taken without being written. Those past room stay at the front for
  // the next call.
  for (; taken < fChanged.size() && written < room; ++taken) {
    const std::uint32_t id = fChanged[taken];
    if (id >= fSlots.size() || !fSlots[id]) continue;  // deleted meanwhile
    fSlots[id]->listedChanged = false;
    ids[written++] = id;
  }
  // Only the entries looked at are removed, so order is kept for the rest.
  fChanged.erase(fChanged.begin(), fChanged.begin() + static_cast<std::ptrdiff_t>(taken));
  // A list that grew large once gives its room back when empty.
  if (fChanged.empty() && fChanged.capacity() > 4096) std::vector<std::uint32_t>().swap(fChanged);
  return written;
}

void TRimeflowEngine::CountPayload(const lt::session_stats_alert& stats) {
  const lt::span<const std::int64_t> counters = stats.counters();
  // A metric index of -1 or one out of range gives 0, and Bytes turns negative counters into 0.
  const auto counter = [&](int at) -> std::uint64_t {
    return at >= 0 && at < counters.size() ? Bytes(counters[at]) : 0;
  };
  fPayloadDown = counter(fReceivedMetric);
  fPayloadUp = counter(fSentMetric);
}

// Reads the totals that CountPayload last stored, without taking fLock.
void TRimeflowEngine::PayloadTotals(std::uint64_t* down, std::uint64_t* up) const {
  *down = fPayloadDown;
  *up = fPayloadUp;
}

}  // namespace rimeflow
