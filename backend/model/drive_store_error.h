#pragma once

namespace ostrel {

// The backend's answers that are not success; no message text. Transport and decoding
// failures are not turned into this error.
struct DriveStoreError {
  enum class Kind { badResponse, notSignedIn, unauthorized, forbidden, rateLimited, server };
  Kind kind = Kind::badResponse;
  int status = 0;  // badResponse only

  static DriveStoreError badResponse(int status) { return {Kind::badResponse, status}; }
  static DriveStoreError of(Kind kind) { return {kind, 0}; }
  bool operator==(const DriveStoreError&) const = default;
};

}  // namespace ostrel
