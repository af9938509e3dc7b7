#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// Lower-case hexadecimal, two digits per byte.
std::string hexText(const std::uint8_t* bytes, std::size_t size);
inline std::string hexText(const Sha256::Digest& digest) { return hexText(digest.data(), digest.size()); }

}  // namespace platform::crypto
