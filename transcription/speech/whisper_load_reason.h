#pragma once

#include <string>

namespace vantrel {
struct WhisperError;
}

namespace ostrel {

// Why a Whisper set cannot be used, as the user reads it after 「使えません」: the cause in
// Japanese, naming the set's file and the value that did not fit. The English account is the
// error's own description, for the log.
std::string whisperLoadReason(const vantrel::WhisperError& error);

}  // namespace ostrel
