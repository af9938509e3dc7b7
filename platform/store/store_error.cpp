/*
 * Builds the readable text of a store error, with the code for engine failures.
 */
#include "platform/store/store_error.h"

namespace platform::store {

std::string StoreError::description() const {
  if (kind == Kind::engine) return message + " (SQLite error " + std::to_string(code) + ")";
  return message;
}

}  // namespace platform::store
