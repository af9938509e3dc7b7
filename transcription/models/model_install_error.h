#pragma once

#include <QUrl>

#include <cstdint>
#include <string>
#include <variant>

namespace platform::web {
struct UrlError;
}

namespace ostrel {

// Why the install of a model set failed; the message is what the user sees, in Japanese.
struct ModelInstallError {
  struct ChecksumMismatch {
    std::string path;
    bool operator==(const ChecksumMismatch&) const = default;
  };
  struct SizeMismatch {
    std::string path;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    bool operator==(const SizeMismatch&) const = default;
  };
  struct BadStatus {
    std::string url;
    int statusCode = 0;
    bool operator==(const BadStatus&) const = default;
  };
  struct StagingFailed {
    std::string message;
    bool operator==(const StagingFailed&) const = default;
  };
  // The install would leave the volume of `folder` short of what it must keep free: `needed`
  // bytes are asked for and `available` are free, `reserve` of which the recordings keep.
  struct InsufficientSpace {
    std::string folder;
    std::int64_t needed = 0;
    std::int64_t available = 0;
    std::int64_t reserve = 0;
    bool operator==(const InsufficientSpace&) const = default;
  };
  // A transport or file-system failure, described in Japanese with what to do.
  struct Platform {
    std::string description;
    bool operator==(const Platform&) const = default;
  };
  std::variant<ChecksumMismatch, SizeMismatch, BadStatus, StagingFailed, InsufficientSpace, Platform> value;

  bool operator==(const ModelInstallError&) const = default;
  std::string localizedDescription() const;
  // The hub refused the set (401, 403, 404): the chain may move on to the next one.
  bool isRefusal() const;

  static ModelInstallError described(std::string description) { return {Platform{std::move(description)}}; }
  // What an errno of the file system says, in Japanese, for a cause inside a sentence.
  static std::string systemCause(int code);
  // A failed transfer of `url`, in Japanese with its cause and what to do; `idleSeconds` is how
  // long a stalled one received nothing. The transport's own English goes to the log only.
  static ModelInstallError ofTransfer(const platform::web::UrlError& error, const QUrl& url, double idleSeconds);
};

}  // namespace ostrel
