#pragma once

#include <string>
#include <unordered_map>

namespace vantrel {

// Token id to token text, as the model set's vocabulary file spells it.
using AsrVocabulary = std::unordered_map<int, std::string>;

}  // namespace vantrel
