#pragma once

#include <optional>
#include <string>

#include "platform/secrets/keychain.h"

namespace ostrel {

// The backend session token between launches: one generic-password item, service
// "com.ostrel.recorder.backendSession", account "session". Never kept in a file.
inline constexpr const char* kSessionTokenService = "com.ostrel.recorder.backendSession";
inline constexpr const char* kSessionTokenAccount = "session";

// The stored token; nothing when there is none, the store cannot be reached or the bytes
// are not UTF-8.
std::optional<std::string> readSessionToken(platform::secrets::Keychain& keychain);
// Removes the item; a missing item is not an error.
void deleteSessionToken(platform::secrets::Keychain& keychain);
// Replaces the item (delete, then add); false when the store refused it, which leaves none.
bool saveSessionToken(platform::secrets::Keychain& keychain, const std::string& token);

}  // namespace ostrel
