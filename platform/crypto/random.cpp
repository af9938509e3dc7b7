/*
 * Draws random bytes from the kernel and shapes them into vectors, integers and UUID text, all
 * through fillRandom().
 */
#include "platform/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace platform::crypto {

void fillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from where
  // it stopped until nothing is left.
  while (size > 0) {
    ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> randomBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  fillRandom(bytes.data(), bytes.size());
  return bytes;
}

std::uint64_t random64() {
  std::uint64_t value = 0;
  fillRandom(&value, sizeof value);
  return value;
}

std::string randomUUIDString() {
  unsigned char bytes[16];
  fillRandom(bytes, sizeof bytes);
  // The version and variant bits overwrite random ones: 0xFF becomes 0x4F here and 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace platform::crypto
