/*
 * Makes and checks recording identifiers, built from a local timestamp and a random suffix. The
 * maker and the checker share one alphabet, so a change to the format has to be made in both. The
 * random source is passed into uniformIndex as a function, which keeps the index calculation apart
 * from the system call.
 */
#include "library/model/recording_id.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/crypto/random.h"

namespace ostrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string formatLocalTimestamp(platform::Date date) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

std::string makeRecordingID(platform::Date start) { return formatLocalTimestamp(start) + "-" + randomIDSuffix(); }

std::string randomIDSuffix() {
  std::string suffix;
  for (int i = 0; i < 4; ++i) suffix += kRecordingIDAlphabet[uniformIndex(kRecordingIDAlphabet.size(), systemRandom64)];
  return suffix;
}

bool isValidRecordingID(std::string_view id) {
  // The length check comes first so that the fixed positions below are within the text. Digits are
  // checked as digits only: "99999999-999999-AAAA" passes.
  if (id.size() != 20 || id[8] != '-' || id[15] != '-') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && !isDigit(id[i])) return false;
  }
  for (std::size_t i = 16; i < 20; ++i) {
    if (kRecordingIDAlphabet.find(id[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::uint64_t uniformIndex(std::uint64_t bound, const std::function<std::uint64_t()>& random) {
  unsigned __int128 product = static_cast<unsigned __int128>(random()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  if (low < bound) {
    // This is 2^64 modulo bound, computed in 64 bits by wraparound. For a bound of 36 it is 16, so
    // products whose low word is below 16 are drawn again. It is always less than bound, so the
    // outer check skips the division for most draws.
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(random()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t systemRandom64() { return platform::crypto::random64(); }

}  // namespace ostrel
