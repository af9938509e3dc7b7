#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace platform::crypto {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool started = false;

  ~State() { EVP_MD_CTX_free(context); }

  void start() {
    // Allocation or init only fail when the process is out of memory.
    if (!context) context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) std::abort();
    started = true;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (!state_->started) state_->start();
  if (size > 0 && EVP_DigestUpdate(state_->context, data, size) != 1) std::abort();
}

Sha256::Digest Sha256::finish() {
  if (!state_->started) state_->start();
  Digest digest{};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &size) != 1 || size != digest.size()) std::abort();
  state_->started = false;
  return digest;
}

Sha256::Digest Sha256::digest(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string Sha256::hexDigest(std::string_view bytes) { return hexText(digest(bytes)); }

std::string hexText(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace platform::crypto
