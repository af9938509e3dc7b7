/*
 * Keeps one atomic process-wide flag, so threads can read and switch it without a lock.
 */
#include "vantrel/shared/model_hub_offline.h"

#include <atomic>

namespace vantrel::ModelHub {
namespace {

std::atomic<bool> offlineMode{false};

}  // namespace

bool isOfflineMode() { return offlineMode.load(); }

void setOfflineMode(bool offline) { offlineMode.store(offline); }

}  // namespace vantrel::ModelHub
