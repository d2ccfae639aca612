#include "torrent/UTorrentListModel.h"

TTorrentListModel::TTorrentListModel(QObject* aParent) : QObject(aParent) {
  connect(&fRefresher, &TPanelRefresher::Refreshed, this, [this](const TRefreshChanges& aChanges) {
    emit TorrentsChanged(aChanges);
    emit TotalsChanged(fRefresher.TotalRec);
  });
}

TTorrentListModel::~TTorrentListModel() = default;

void TTorrentListModel::SetTorrentCollection(std::unique_ptr<TTorrentCollection> aValue) {
  fRefresher.SetTorrentCollection(std::move(aValue));
}
