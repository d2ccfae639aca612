// Placeholder exports until the engine lands.
#include "rimeflow.h"

RIMEFLOW_API std::uint32_t InitTrack(std::uint32_t, std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t CloseTrack(std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t AddTorrent(std::uint32_t, const char16_t*, const char16_t*, std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t DeleteTorrent(std::uint32_t, std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t GetTorrentsCount() { return 0; }
RIMEFLOW_API std::uint32_t torrentIsOK(std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t GetTorrentInfo(std::uint32_t, TMyTorrent*) { return 0; }
RIMEFLOW_API std::uint32_t GetFileInfo(std::uint32_t, std::uint32_t, TMyFile*) { return 0; }
RIMEFLOW_API std::uint32_t SetFilePriority(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t TorrentPause(std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t TorrentResume(std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t TorrentSaveResumeData(std::uint32_t) { return 0; }
RIMEFLOW_API std::uint32_t GetAlert(TMyAlert*) { return 0; }
