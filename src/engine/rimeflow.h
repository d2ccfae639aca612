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

// Starts the engine. PortB is the listen port; PortA is unused here. RIMEFLOW_LISTEN=host:port
// overrides the listen address, and a loopback host turns DHT, local discovery, UPnP and
// NAT-PMP off. Returns the engine handle, 0 when the engine could not start.
RIMEFLOW_API std::uint32_t InitTrack(std::uint32_t PortA, std::uint32_t PortB);
// Saves resume data of every torrent and closes the session.
RIMEFLOW_API std::uint32_t CloseTrack(std::uint32_t Handle);
// Reads the .torrent file during the call and adds it, paused state off. Returns the new id,
// 0 when the file is unreadable or malformed or the engine already holds that torrent.
RIMEFLOW_API std::uint32_t AddTorrent(std::uint32_t Handle, const char16_t* SavePath,
                                      const char16_t* TorrentFile, std::uint32_t Reserved);
// Removes a torrent (its data stays on disk) and its resume data. Non-zero when removed.
RIMEFLOW_API std::uint32_t DeleteTorrent(std::uint32_t Handle, std::uint32_t Torrent);
// Number of id slots: every id is below it. torrentIsOK(i) tells whether i is a live id.
RIMEFLOW_API std::uint32_t GetTorrentsCount();
RIMEFLOW_API std::uint32_t torrentIsOK(std::uint32_t Index);
RIMEFLOW_API std::uint32_t GetTorrentInfo(std::uint32_t Torrent, TMyTorrent* Info);
RIMEFLOW_API std::uint32_t GetFileInfo(std::uint32_t Torrent, std::uint32_t FileIndex, TMyFile* Info);
RIMEFLOW_API std::uint32_t SetFilePriority(std::uint32_t Torrent, std::uint32_t FileIndex,
                                           std::uint32_t Priority);
RIMEFLOW_API std::uint32_t TorrentPause(std::uint32_t Torrent);
RIMEFLOW_API std::uint32_t TorrentResume(std::uint32_t Torrent);
RIMEFLOW_API std::uint32_t TorrentSaveResumeData(std::uint32_t Torrent);
RIMEFLOW_API std::uint32_t GetAlert(TMyAlert* Alert);
