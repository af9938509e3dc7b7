#pragma once

#include <string>
#include <vector>

namespace ostrel {

// Each term trimmed; empty terms and repeats of an earlier kept term dropped; order kept.
std::vector<std::string> normalizeContextTerms(const std::vector<std::string>& terms);

}  // namespace ostrel
