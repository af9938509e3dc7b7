/*
 * Keeps one session token in the keychain as raw UTF-8 bytes. Reading and saving both check the
 * encoding, and saving goes through the delete so that the add meets no earlier item.
 */
#include "backend/session_token_store.h"

#include <QByteArrayView>

namespace ostrel {

std::optional<std::string> readSessionToken(platform::secrets::Keychain& keychain) {
  auto bytes = keychain.read(kSessionTokenService, kSessionTokenAccount);
  if (!bytes) return std::nullopt;
  QByteArrayView view(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  if (!view.isValidUtf8()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void deleteSessionToken(platform::secrets::Keychain& keychain) {
  keychain.remove(kSessionTokenService, kSessionTokenAccount);
}

bool saveSessionToken(platform::secrets::Keychain& keychain, const std::string& token) {
  QByteArrayView view(token.data(), static_cast<qsizetype>(token.size()));
  // Checked before the delete, so a token that is not UTF-8 is refused while the stored one stays.
  if (!view.isValidUtf8()) return false;
  deleteSessionToken(keychain);
  return keychain.add(kSessionTokenService, kSessionTokenAccount, platform::secrets::Bytes(token.begin(), token.end()));
}

}  // namespace ostrel
