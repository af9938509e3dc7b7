#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/speech/model_set_manifest.h"
#include "transcription/models/model_install_error.h"

namespace platform {
class Clock;
}
namespace platform::web {
class UrlSession;
}

namespace ostrel {

struct HubEnvironment;

// The hub's API for a set pinned only by name: the revision its main branch names and the
// size and LFS digest of each of the set's files there. Every answer is bounded in bytes and in
// its whole time, whatever the server sends.
class HubApi {
 public:
  static constexpr std::int64_t kMaximumAnswerBytes = 4 << 20;
  static constexpr int kWholeAnswerSeconds = 60;

  // `hub` is read at each call: a token kept later is used.
  HubApi(platform::web::UrlSession& session, platform::Clock& clock, const HubEnvironment& hub)
      : session_(session), clock_(clock), hub_(hub) {}
  ~HubApi() { *alive_ = false; }
  HubApi(const HubApi&) = delete;
  HubApi& operator=(const HubApi&) = delete;

  QCoro::Task<platform::Result<platform::speech::ModelSetManifest, ModelInstallError>> manifestOf(
      std::string repository, std::vector<std::string> paths);

 private:
  QCoro::Task<platform::Result<std::string, ModelInstallError>> answer(std::string url);

  platform::web::UrlSession& session_;
  platform::Clock& clock_;
  const HubEnvironment& hub_;
  // An answer awaited past the API's end is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
