// The running totals of one run (TTotalCollectionRec).
#pragma once

#include <cstdint>

// The running totals of one run, kept by the refresh (TPanelRefresher), loaded and saved by the main window
// and shown by the statistics dialog (which gets a copy). Sizes in bytes, speeds in bytes per
// second. Every field is 0 when the list is made.
//
//   DownSpeed  sum of DownSpeed over the panels downloading or paused
//   UpSpeed    sum of UpSpeed over the panels downloading, paused or seeding
//   DownSize   hDownSize plus what this run downloaded
//   UpSize     hUpSize plus what this run uploaded
//   hDownSize, hUpSize          totals stored by earlier runs; fixed during a run
//   maxDownSpeed, maxUpSpeed    highest speeds seen (stored, raised by the refresh)
//   torCount   the count kept in the settings ("total_Count"); nothing else changes it
struct TTotalCollectionRec {
  std::uint64_t DownSpeed = 0;
  std::uint64_t UpSpeed = 0;
  long double DownSize = 0;
  long double UpSize = 0;
  long double hDownSize = 0;
  long double hUpSize = 0;
  long double maxDownSpeed = 0;
  long double maxUpSpeed = 0;
  std::int32_t torCount = 0;
};
