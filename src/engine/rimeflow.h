// The engine library's public face: its 13 C exports and the packed records they fill.
#pragma once

// The engine's public face: 13 C exports and the three packed records they fill.
// The layout of the records is a contract with every caller, byte for byte:
//
//   TMyTorrent  554 bytes   Name at 44, 255 UTF-16 units
//   TMyFile     554 bytes   path at 32, priority at 542, Downloaded at 546
//   TMyAlert   2070 bytes   text at 20
//
// Texts are UTF-16 and end at the first NUL or after 255 units (no NUL then).
// File priorities: 0 not downloaded, 1 normal, 2 raised.
// Torrent ids start at 1; 0 and 0xFFFFFFFF are never ids.

#include <cstddef>
#include <cstdint>

#if defined(RIMEFLOW_BUILDING)
#define RIMEFLOW_API extern "C" __attribute__((visibility("default")))
#else
#define RIMEFLOW_API extern "C"
#endif

inline constexpr std::uint32_t kRimeflowNameUnits = 255;
inline constexpr std::uint32_t kRimeflowBadId = 0xFFFFFFFFu;
// TMyAlert.atype of a torrent stopped by an error (GetAlert).
inline constexpr std::uint32_t kRimeflowAlertTorrentError = 2;

// Why AddTorrent returned 0, as GetAlert reports it (atype kRimeflowAlertAddRefused, the
// reason in Error).
inline constexpr std::uint32_t kRimeflowAlertAddRefused = 1;
inline constexpr std::uint32_t kRimeflowRefusedDuplicate = 1;   // the engine holds that torrent
inline constexpr std::uint32_t kRimeflowRefusedMalformed = 2;   // not a torrent file, or damaged
inline constexpr std::uint32_t kRimeflowRefusedTooLarge = 3;    // the file or its contents too large
inline constexpr std::uint32_t kRimeflowRefusedUnreadable = 4;  // missing, not a regular file, a read error
inline constexpr std::uint32_t kRimeflowRefusedOther = 5;       // engine not open, arguments unusable

#pragma pack(push, 1)

struct TMyTorrent {
  std::uint64_t TotalSize;
  std::uint64_t DownSize;
  std::uint32_t Seeds;
  std::uint32_t Peers;
  std::uint32_t NumFiles;
  std::uint32_t download_rate;
  std::uint32_t upload_rate;
  std::uint32_t download_payload_rate;
  std::uint32_t upload_payload_rate;
  char16_t Name[kRimeflowNameUnits];
};

struct TMyFile {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t file_base;
  std::uint64_t mtime;
  char16_t path[kRimeflowNameUnits];
  std::uint32_t priority;
  std::uint64_t Downloaded;
};

struct TMyAlert {
  std::uint32_t atype;
  std::uint32_t torrent;
  std::uint32_t FileID;
  std::uint32_t Piece;
  std::uint32_t Error;
  char16_t text[1025];
};

#pragma pack(pop)

static_assert(sizeof(TMyTorrent) == 554);
static_assert(offsetof(TMyTorrent, NumFiles) == 24);
static_assert(offsetof(TMyTorrent, download_payload_rate) == 36);
static_assert(offsetof(TMyTorrent, upload_payload_rate) == 40);
static_assert(offsetof(TMyTorrent, Name) == 44);
static_assert(sizeof(TMyFile) == 554);
static_assert(offsetof(TMyFile, size) == 8);
static_assert(offsetof(TMyFile, path) == 32);
static_assert(offsetof(TMyFile, priority) == 542);
static_assert(offsetof(TMyFile, Downloaded) == 546);
static_assert(sizeof(TMyAlert) == 2070);
static_assert(offsetof(TMyAlert, text) == 20);

// The head of TMyTorrent: its numbers without the name, each in its place in the record (not
// a record of the exports, not packed). Both sides of the exports keep records this way, the
// engine per torrent and the program per tracker, with the name apart at its own length; the
// head is the record's first kRimeflowHeadBytes bytes, copied to and from it as they stand:
//   std::memcpy(&head, &record, kRimeflowHeadBytes);   // the name is not touched
struct TMyTorrentHead {
  std::uint64_t TotalSize = 0;
  std::uint64_t DownSize = 0;
  std::uint32_t Seeds = 0;
  std::uint32_t Peers = 0;
  std::uint32_t NumFiles = 0;
  std::uint32_t download_rate = 0;
  std::uint32_t upload_rate = 0;
  std::uint32_t download_payload_rate = 0;
  std::uint32_t upload_payload_rate = 0;
};
inline constexpr std::size_t kRimeflowHeadBytes = offsetof(TMyTorrent, Name);
static_assert(offsetof(TMyTorrentHead, DownSize) == offsetof(TMyTorrent, DownSize));
static_assert(offsetof(TMyTorrentHead, Seeds) == offsetof(TMyTorrent, Seeds));
static_assert(offsetof(TMyTorrentHead, Peers) == offsetof(TMyTorrent, Peers));
static_assert(offsetof(TMyTorrentHead, NumFiles) == offsetof(TMyTorrent, NumFiles));
static_assert(offsetof(TMyTorrentHead, download_rate) == offsetof(TMyTorrent, download_rate));
static_assert(offsetof(TMyTorrentHead, upload_rate) == offsetof(TMyTorrent, upload_rate));
static_assert(offsetof(TMyTorrentHead, download_payload_rate) == offsetof(TMyTorrent, download_payload_rate));
static_assert(offsetof(TMyTorrentHead, upload_payload_rate) == offsetof(TMyTorrent, upload_payload_rate));
static_assert(offsetof(TMyTorrentHead, upload_payload_rate) + 4 == kRimeflowHeadBytes);

// Every export may be called from any thread. The per-torrent readers (GetTorrentsCount,
// torrentIsOK, GetTorrentInfo, GetFileInfo) copy from a snapshot that the engine refreshes a few
// times a second (once a second after a while with nothing happening); they never wait for the
// network. An unknown id leaves the caller's record
// untouched and returns 0; calls before InitTrack or after CloseTrack return 0.

// Starts the engine. PortB is the listen port; PortA is unused here. RIMEFLOW_LISTEN=host:port
// overrides the listen address, and a loopback host turns DHT, local discovery, UPnP and
// NAT-PMP off and keeps the engine from reaching any other address; a malformed value keeps
// the engine closed. Returns the engine handle, 0 when the engine could not start.
// One engine per process: a second InitTrack while it is open returns the same handle.
// After CloseTrack a new InitTrack starts a fresh engine with a new handle; its ids start at 1.
RIMEFLOW_API std::uint32_t InitTrack(std::uint32_t PortA, std::uint32_t PortB);
// Saves the resume data of every torrent that changed since its last save (torrents whose add
// has not reached the session yet keep what they had) and closes the session; returns within
// about 3 s whatever the count. Non-zero when Handle was the open engine.
RIMEFLOW_API std::uint32_t CloseTrack(std::uint32_t Handle);
// Reads the .torrent file during the call (the caller may overwrite it right after) and adds
// the torrent, running. Returns the new id, 0 when the file is missing, unreadable or
// malformed, or the engine already holds that torrent; GetAlert then tells which. Resume data
// saved earlier for the same torrent and the same save folder spares the check of data
// already there.
RIMEFLOW_API std::uint32_t AddTorrent(std::uint32_t Handle, const char16_t* SavePath,
                                      const char16_t* TorrentFile, std::uint32_t Reserved);
// Removes a torrent (its data stays on disk) and its resume data. Non-zero when removed.
// Ids are not reused while the engine is open.
RIMEFLOW_API std::uint32_t DeleteTorrent(std::uint32_t Handle, std::uint32_t Torrent);
// Number of id slots: the highest id handed out + 1 (0 before the first add); every id is
// below it. torrentIsOK(i) is non-zero when i is a live id:
//   added 1, 2, 3, deleted 2  ->  GetTorrentsCount() = 4; torrentIsOK: 0 1 0 1
RIMEFLOW_API std::uint32_t GetTorrentsCount();
RIMEFLOW_API std::uint32_t torrentIsOK(std::uint32_t Index);
// Fill the record; non-zero when the id (and file index) is known.
RIMEFLOW_API std::uint32_t GetTorrentInfo(std::uint32_t Torrent, TMyTorrent* Info);
RIMEFLOW_API std::uint32_t GetFileInfo(std::uint32_t Torrent, std::uint32_t FileIndex, TMyFile* Info);
// 0 skips the file, 1 downloads it normally, 2 (or more) first. The value reads back at once.
RIMEFLOW_API std::uint32_t SetFilePriority(std::uint32_t Torrent, std::uint32_t FileIndex,
                                           std::uint32_t Priority);
// A paused torrent stays paused until TorrentResume: the engine never resumes it on its own.
// TorrentResume also clears the error that stopped a torrent (see GetAlert) and lets it go on
// from where it was.
RIMEFLOW_API std::uint32_t TorrentPause(std::uint32_t Torrent);
RIMEFLOW_API std::uint32_t TorrentResume(std::uint32_t Torrent);
// Asks for the torrent's resume data to be written now. The engine writes it on its own only
// when it says something new: at completion, for pieces verified since the last save once
// that save is 30 s old (RIMEFLOW_RESUME_INTERVAL_MS=milliseconds replaces the interval) or
// 64 MiB ago, after a pause or a file priority change with something unsaved, and at
// CloseTrack. A torrent re-added complete from its resume data writes nothing.
RIMEFLOW_API std::uint32_t TorrentSaveResumeData(std::uint32_t Torrent);
// GetAlert answers two questions, in this order:
// 1. The refusal of this thread's last AddTorrent, once, the way errno is kept: after an
//    AddTorrent that returned 0 the next GetAlert of the same thread fills the record (atype
//    kRimeflowAlertAddRefused, Error one of the kRimeflowRefused* reasons, text the torrent
//    file's name as given, torrent 0) and returns 1:
//      AddTorrent(.., "x.torrent") = 0  ->  GetAlert = 1 {1, Error 2, "x.torrent"}
//      AddTorrent(..) = 5               ->  no refusal (a success clears an earlier one)
// 2. Otherwise, the error that stopped the torrent named in Alert->torrent (set by the
//    caller). Non-zero when that torrent is stopped by an error; the record then holds:
//      atype    kRimeflowAlertTorrentError
//      FileID   the index of the file concerned, kRimeflowBadId when it is not one file
//      Piece    kRimeflowBadId
//      Error    the system's error number (28 no space left, 13 permission denied, ...), 0 when
//               the error is not the system's
//      text     the path of the file (or of the save folder), "\" separators, NUL-terminated
//    The error stays until TorrentResume.
// 0 when there is neither; the record is then left as it is.
RIMEFLOW_API std::uint32_t GetAlert(TMyAlert* Alert);

// ---- The program's own, beside the 13 ----
// Not among the 13 exports above: two readers this program's refresh uses to read only what
// moved and to count the bytes that really moved. A caller that finds them missing in the
// library does without them.

// Writes up to Room ids of live torrents whose record (GetTorrentInfo), file records
// (GetFileInfo) or error (GetAlert) changed since they were last handed out, oldest change
// first, and forgets them; returns how many it wrote. While it returns Room, more may wait:
//   statuses of 3 and 9 changed, Room 8  ->  {3, 9}, returns 2; the next call returns 0
// Pause, resume and a file priority set count as changes of the torrent.
RIMEFLOW_API std::uint32_t TakeChangedTorrents(std::uint32_t* Ids, std::uint32_t Room);
// Payload bytes received from peers (*Down) and sent to peers (*Up) by all torrents since
// InitTrack, deleted ones included: libtorrent's session counters, which count each byte as it
// goes to or comes from a peer (at most a tick old), so data already on disk (an add over
// existing files, lost resume data, a recheck) is never counted as received.
// Non-zero when the engine is open; both are left as they are otherwise.
RIMEFLOW_API std::uint32_t GetPayloadTotals(std::uint64_t* Down, std::uint64_t* Up);
