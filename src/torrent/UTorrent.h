// The torrent layer in one include: a torrent (UTorrentTracker), the list of torrents
// (UTorrentCollection) and the texts for the user (UTorrentTexts).
#pragma once

#include "torrent/UTorrentCollection.h"
#include "torrent/UTorrentTexts.h"
#include "torrent/UTorrentTracker.h"
