/*
 * Hands over the held request and empties the store in one step, so a second take gives nothing.
 */
#include "library/model/pending_start_request.h"

#include <utility>

namespace ostrel {

std::optional<PendingStartRequest> PendingStartRequestStore::take() {
  return std::exchange(request, std::nullopt);
}

}  // namespace ostrel
