#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// Where a part of the library reports what failed for the user: the library's lastError.
using LibraryErrorReport = std::function<void(std::optional<std::string>)>;

}  // namespace ostrel
