#include "platform/crypto/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/core/lazy_library.h"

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

Result<FileDigest, int> sha256OfFile(int fd, const std::function<void(std::uint64_t)>& read) {
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> buffer(kPiece);
  Sha256 hash;
  FileDigest out;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(out.bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) break;
    hash.update(buffer.data(), std::size_t(got));
    out.bytes += std::uint64_t(got);
    if (read) read(out.bytes);
  }
  out.digest = hash.finish();
  return out;
}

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

namespace {

const LazyLibrary& libcrypto() {
  static const LazyLibrary library("libcrypto.so.3", "libcrypto");
  return library;
}

}  // namespace

}  // namespace platform::crypto

// The OpenSSL digest functions above, each forwarding to libcrypto loaded on its first call
// and defined here so that a program that takes a digest links these and no libcrypto: the
// library's thousands of symbols are bound at the first digest, not before the launch can show
// anything. Every system that runs the program has the library; without it the process stops
// with the reason, as for a digest that cannot be allocated.
#define OSTREL_CRYPTO(name) static auto* const real = platform::crypto::libcrypto().resolve<decltype(name)>(#name)

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) {
  OSTREL_CRYPTO(EVP_MD_CTX_new);
  return real();
}

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  if (context == nullptr) return;
  OSTREL_CRYPTO(EVP_MD_CTX_free);
  real(context);
}

const EVP_MD* EVP_sha256(void) {
  OSTREL_CRYPTO(EVP_sha256);
  return real();
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
  OSTREL_CRYPTO(EVP_DigestInit_ex);
  return real(context, type, engine);
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t size) {
  OSTREL_CRYPTO(EVP_DigestUpdate);
  return real(context, data, size);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size) {
  OSTREL_CRYPTO(EVP_DigestFinal_ex);
  return real(context, digest, size);
}

}  // extern "C"
