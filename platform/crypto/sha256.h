#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::crypto {

// SHA-256, in one call or fed in pieces.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends this hash; a later update starts a new one.
  Digest finish();

  static Digest digest(std::string_view bytes);
  static std::string hexDigest(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What an open file holds from its start to its end: its digest and its length.
struct FileDigest {
  Sha256::Digest digest{};
  std::uint64_t bytes = 0;
};
// Hashes the open file `fd` in pieces of 1 MiB read with pread, so that its offset stays where
// it is and a caller that opened it without following a link hashes what it opened; `read`
// hears the bytes read so far. The errno of a read that fails.
Result<FileDigest, int> sha256OfFile(int fd, const std::function<void(std::uint64_t bytes)>& read = {});

// Lower-case hexadecimal, two digits per byte.
std::string hexText(const std::uint8_t* bytes, std::size_t size);
inline std::string hexText(const Sha256::Digest& digest) { return hexText(digest.data(), digest.size()); }

}  // namespace platform::crypto
