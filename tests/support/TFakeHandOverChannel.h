#pragma once

#include <memory>

#include <QString>

#include "platform/THandOverChannel.h"

// An in-process stand-in for the hand-over channel: channels of one name share one block
// and reach each other's handler directly. A name made "unusable" fails to open, with a
// reason, as a real channel does when the hand-over cannot be made.
//
//   SetHandOverChannelFactory(CreateFakeHandOverChannel);   ... SetHandOverChannelFactory(nullptr);
std::unique_ptr<THandOverChannel> CreateFakeHandOverChannel();
void SetFakeHandOverUnusable(const QString& aName, bool aUnusable);
// The reason an unusable channel gives.
inline const QString kFakeHandOverFailReason = QStringLiteral("тест: канал недоступен");
