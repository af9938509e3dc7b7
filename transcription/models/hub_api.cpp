/*
 * Asks the hub what a set's files are: manifestOf first gets the commit that main names, then that
 * commit's file tree, and turns the wanted entries into a manifest that is validated before it is
 * returned. Both requests go through answer, which collects a body under a byte limit and a
 * deadline. The coroutines can outlive the object, so each holds its own share of alive_ and looks
 * at it after every co_await, before it touches a member again.
 */
#include "transcription/models/hub_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/log/logger.h"
#include "platform/web/url_session.h"
#include "transcription/models/hub_environment.h"

namespace ostrel {


namespace {

const platform::log::Logger& apiLogger() {
  static const platform::log::Logger instance("HubApi");
  return instance;
}

ModelInstallError unreadableAnswer(const std::string& repository) {
  return ModelInstallError::described("モデルハブの答えを読めません（" + repository + "）");
}

}  // namespace

QCoro::Task<platform::Result<std::string, ModelInstallError>> HubApi::answer(std::string url) {
  platform::web::UrlRequest request;
  request.url = QUrl(QString::fromStdString(url));
  request.followSecureRedirects = true;
  // The smaller of the two limits, in nanoseconds: a hub timeout of 10 s gives 10,000,000,000, and
  // one of 120 s is cut to 60 s.
  request.timeout = platform::Nanos(std::int64_t(std::min(hub_.etagTimeoutSeconds, double(kWholeAnswerSeconds)) * 1e9));
  if (hub_.token) request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(*hub_.token));
  // The whole answer, however slowly its bytes come, ends by its deadline.
  auto stop = std::make_shared<platform::CancellationSource>();
  // Shared with the timer, whose callback may run after this coroutine has ended. It tells a
  // cancel by the deadline from any other failed transfer.
  auto late = std::make_shared<bool>(false);
  const platform::TimerId deadline = clock_.scheduleAfter(platform::ClockKind::uptime, platform::seconds(kWholeAnswerSeconds),
                                                          [stop, late] {
                                                            *late = true;
                                                            // Comes after the flag is set, so whatever the
                                                            // cancel wakes already sees why.
                                                            stop->cancel();
                                                          });
  const std::shared_ptr<bool> alive = alive_;
  platform::Clock* clock = &clock_;
  // Each way out passes through here, so the timer is cancelled once an answer is settled. If the
  // API has gone, the clock may have gone too and is left alone; the callback then works on its
  // own shares of stop and late.
  auto finish = [alive, clock, deadline](platform::Result<std::string, ModelInstallError> result) {
    if (!*alive) return platform::Result<std::string, ModelInstallError>(platform::fail(ModelInstallError::described("the hub's API has gone")));
    clock->cancel(deadline);
    return result;
  };
  const std::string host = request.url.host().toStdString();
  auto tooLate = [&] {
    return ModelInstallError::described("モデルハブが " + std::to_string(kWholeAnswerSeconds) + " 秒以内に答えませんでした（" +
                                        host + "）。ネットワークを確かめて、もう一度お試しください");
  };
  auto opening = session_.bytes(request, stop->token());
  auto opened = co_await std::move(opening);
  if (!*alive) co_return finish(platform::fail(tooLate()));
  if (!opened) {
    apiLogger().notice("the hub's API did not answer " + url + ": " + opened.error().description);
    co_return finish(platform::fail(*late ? tooLate()
                                          : ModelInstallError::ofTransfer(opened.error(), request.url, hub_.etagTimeoutSeconds)));
  }
  // An answer without a status counts as -1 and so fails the test for 200.
  const int status = opened->response().status.value_or(-1);
  if (status != 200) {
    // The body won't be read, so the transfer is ended rather than left open.
    opened->cancel();
    co_return finish(platform::fail(ModelInstallError{ModelInstallError::BadStatus{url, status}}));
  }
  std::string body;
  while (true) {
    auto reading = opened->next();
    auto chunk = co_await std::move(reading);
    if (!*alive) co_return finish(platform::fail(tooLate()));
    if (!chunk) {
      co_return finish(platform::fail(*late ? tooLate()
                                            : ModelInstallError::ofTransfer(chunk.error(), request.url, hub_.etagTimeoutSeconds)));
    }
    // A chunk that succeeded but holds nothing marks the end of the body.
    if (!*chunk) break;
    // Tested before the append, so body stays within 4,194,304 bytes. With 4,194,000 held, a chunk
    // of 304 still fits and one of 305 ends the transfer.
    if (std::int64_t(body.size() + std::size_t((*chunk)->size())) > kMaximumAnswerBytes) {
      opened->cancel();
      apiLogger().error("the hub's answer to " + url + " passed " + std::to_string(kMaximumAnswerBytes) + " bytes");
      co_return finish(platform::fail(ModelInstallError::described(
          "モデルハブの答えが大きすぎます（" + std::to_string(kMaximumAnswerBytes >> 20) + " MiB を超えました：" + host + "）")));
    }
    body.append((*chunk)->constData(), std::size_t((*chunk)->size()));
  }
  co_return finish(std::move(body));
}

QCoro::Task<platform::Result<platform::speech::ModelSetManifest, ModelInstallError>> HubApi::manifestOf(std::string repository,
                                                                                     std::vector<std::string> paths) {
  const std::string api = hub_.endpoint + "/api/models/" + repository;
  // answer takes its URL by value, so this temporary string is kept in the coroutine's own frame
  // while it waits.
  auto asking = answer(api + "/revision/main");
  const std::shared_ptr<bool> alive = alive_;
  auto info = co_await std::move(asking);
  if (!*alive || !info) co_return platform::fail(info ? ModelInstallError::described("the hub's API has gone") : info.error());
  // With exceptions off, text that isn't JSON gives a discarded value, which is_object refuses
  // below.
  const auto document = nlohmann::json::parse(*info, nullptr, false);
  // The document is const, and operator[] on a const object needs the key to exist; contains has
  // to come first, here and below.
  if (!document.is_object() || !document.contains("sha") || !document["sha"].is_string()) {
    co_return platform::fail(unreadableAnswer(repository));
  }
  const std::string revision = document["sha"].get<std::string>();
  if (revision.size() != 40 || revision.find('/') != std::string::npos) co_return platform::fail(unreadableAnswer(repository));
  // The tree is asked for by commit, not by main, so a push between the two requests can't mix one
  // revision's name with another's files.
  auto listing = answer(api + "/tree/" + revision + "?recursive=true");
  auto treeText = co_await std::move(listing);
  if (!*alive || !treeText) {
    co_return platform::fail(treeText ? ModelInstallError::described("the hub's API has gone") : treeText.error());
  }
  const auto tree = nlohmann::json::parse(*treeText, nullptr, false);
  if (!tree.is_array()) co_return platform::fail(unreadableAnswer(repository));
  platform::speech::ModelSetManifest manifest{hub_.endpoint, repository, revision, {}};
  // The manifest keeps the order of paths, and one path without a usable entry fails the whole
  // set.
  for (const std::string& wanted : paths) {
    const auto item = std::find_if(tree.begin(), tree.end(), [&](const nlohmann::json& entry) {
      return entry.is_object() && entry.contains("path") && entry["path"] == wanted;
    });
    // Size and digest come from the entry's LFS record. A file that is missing from the tree and
    // one stored without LFS both end as null and get the same error.
    const nlohmann::json* lfs = item == tree.end() || !item->contains("lfs") ? nullptr : &(*item)["lfs"];
    if (!lfs || !lfs->is_object() || !lfs->contains("oid") || !(*lfs)["oid"].is_string() || !lfs->contains("size") ||
        !(*lfs)["size"].is_number_integer()) {
      co_return platform::fail(ModelInstallError::described(repository + "@" + revision + " に " + wanted + " の SHA-256 がありません"));
    }
    manifest.files.push_back({wanted, (*lfs)["size"].get<std::int64_t>(), (*lfs)["oid"].get<std::string>(), {}});
  }
  if (auto valid = manifest.validate(); !valid) co_return platform::fail(ModelInstallError::described(valid.error()));
  co_return manifest;
}

}  // namespace ostrel
