#pragma once

#include <string>

namespace platform::store {

// A failure of the database engine (its result code and message) or of the schema check.
struct StoreError {
  enum class Kind { engine, incompatibleSchema, corrupt };

  Kind kind = Kind::engine;
  int code = 0;  // the engine's extended result code, 0 for schema failures
  std::string message;

  std::string description() const;
};

}  // namespace platform::store
