#pragma once

// Torrent files for the benchmarks that need many of them: no data behind them, made-up piece
// hashes, so nothing is read or hashed while they are added.

#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>

#include "support/Seeder.h"

namespace mtbench {

using mtengine::fs::path;

// A v1 torrent "bench<number>/file<f>.bin" of `files` files of 40000 bytes each. The same
// number always gives the same info-hash, different numbers different ones.
inline void MakeBenchTorrent(const path& file, int number, int files) {
  lt::file_storage storage;
  for (int f = 0; f < files; ++f) {
    storage.add_file("bench" + std::to_string(number) + "/file" + std::to_string(f) + ".bin", 40000);
  }
  lt::create_torrent maker(storage, 16 * 1024, lt::create_torrent::v1_only);
  for (lt::piece_index_t p(0); p < lt::piece_index_t(maker.num_pieces()); ++p) {
    const std::string seed = std::to_string(number) + ":" + std::to_string(static_cast<int>(p));
    maker.set_hash(p, lt::hasher(seed).final());
  }
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  mtengine::WriteBytes(file, bytes);
}

// `count` such torrents of `files` files under `folder`, made once and reused; their paths.
inline std::vector<path> BenchTorrents(const path& folder, int count, int files) {
  std::vector<path> out;
  for (int t = 0; t < count; ++t) {
    out.push_back(folder / (std::to_string(files) + "-" + std::to_string(t) + ".torrent"));
    if (!mtengine::fs::exists(out.back())) MakeBenchTorrent(out.back(), t, files);
  }
  return out;
}

}  // namespace mtbench
