/*
 * Checks the rules behind hub downloads without any server: how long to wait, which errors deserve
 * another attempt, how response headers and bodies are read, and which listing entries and links
 * count. Hand-built errors and responses are passed straight to static functions of ModelHub and
 * RetryPolicy. Only the first test runs the retry loop itself; it swaps the static sleeper for one
 * that records delays and puts the old one back at the end.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/http/http_client.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/model_hub.h"

namespace vantrel {
namespace {

using platform::testing::ScopedEnv;

// Puts the transport code into the URL error domain, because the retry rules look at the domain as
// well as the number.
platform::Error urlError(platform::http::HttpErrorCode code) {
  return platform::Error{kUrlErrorDomain, static_cast<long long>(code), "url error", {}};
}

TEST(RetryPolicy, BacksOffOneTwoFourAndThrowsTheLastErrorUnwrapped) {
  std::vector<double> delays;
  // Kept so that it can be restored at the end: the recording sleeper refers to a local variable
  // of this test.
  const auto previous = RetryPolicy::sleeper();
  RetryPolicy::setSleeper([&](double seconds, const platform::CancellationToken&) {
    delays.push_back(seconds);
    return true;
  });
  auto logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink(logs);
  int attempts = 0;
  auto result = RetryPolicy::run<int>("file.bin", 4, 1.0, ModelHub::logger(), [&](int attempt) -> platform::Result<int, RetryPolicy::RetryAfterHint> {
    ++attempts;
    // Attempts are numbered from 1.
    EXPECT_EQ(attempt, attempts);
    // The large hint on the fourth and last attempt must have no effect, since no wait follows a
    // final failure. That is why only three delays are expected.
    if (attempt == 4) return platform::fail(RetryPolicy::RetryAfterHint(DownloadError::rateLimited(429, "last"), 99));
    return platform::fail(urlError(platform::http::HttpErrorCode::timedOut));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(delays, (std::vector<double>{1.0, 2.0, 4.0}));
  // The caller sees the error of the last attempt, without the hint wrapper and not one of the
  // earlier timeouts.
  EXPECT_EQ(localizedDescription(result.error()), "Hugging Face rate limit encountered: last");
  EXPECT_TRUE(logs->contains("Download attempt 3 for file.bin failed: url error. Retrying in 4.0s."));

  delays.clear();
  auto hinted = RetryPolicy::run<int>("f", 3, 1.0, ModelHub::logger(), [&](int attempt) -> platform::Result<int, RetryPolicy::RetryAfterHint> {
    // A hint of 0.5 is below the backoff step, and the longer of the two wins, so the waits stay
    // at 1 and 2 seconds.
    if (attempt == 1) return platform::fail(RetryPolicy::RetryAfterHint(DownloadError::rateLimited(503, "m"), 0.5));
    if (attempt == 2) return platform::fail(RetryPolicy::RetryAfterHint(DownloadError::rateLimited(503, "m"), 0.5));
    return 7;
  });
  ASSERT_TRUE(hinted);
  EXPECT_EQ(*hinted, 7);
  EXPECT_EQ(delays, (std::vector<double>{1.0, 2.0}));

  // A sleeper that returns false stands for an interrupted wait. The loop must then report a
  // cancellation and not the failure it was about to retry.
  RetryPolicy::setSleeper([](double, const platform::CancellationToken&) { return false; });
  auto cancelled = RetryPolicy::run<int>("f", 3, 1.0, ModelHub::logger(), [&](int) -> platform::Result<int, RetryPolicy::RetryAfterHint> {
    return platform::fail(DownloadError::invalidArtifact("f", "empty file"));
  });
  EXPECT_TRUE(ModelHub::isCancellationError(cancelled.error()));
  RetryPolicy::setSleeper(previous);
}

TEST(RetryPolicy, WhichErrorsAreRetried) {
  using Code = platform::http::HttpErrorCode;
  struct Case {
    HubError error;
    bool retried;
  };
  // For a wrapped failure the HTTP status decides: 503 is retried and 404 is not. The entry with
  // 500 in the domain Other shows that the number counts only as an HTTP status error.
  const Case cases[] = {
      {urlError(Code::timedOut), true},
      {urlError(Code::cannotConnectToHost), true},
      {urlError(Code::networkConnectionLost), true},
      {urlError(Code::secureConnectionFailed), true},
      {urlError(Code::cancelled), false},
      {urlError(Code::badURL), false},
      {DownloadError::rateLimited(429, ""), true},
      {DownloadError::downloadFailed("p", httpStatusError(503)), true},
      {DownloadError::downloadFailed("p", httpStatusError(404)), false},
      {DownloadError::downloadFailed("p", platform::Error{"Other", 500, "", {}}), false},
      {DownloadError::invalidArtifact("p", "r"), true},
      {DownloadError::networkDisabled("x"), false},
      {DownloadError::invalidResponse(), false},
      {platform::Error{kPosixErrorDomain, 28, "disk full", {}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retried) << localizedDescription(c.error);
}

TEST(ResponseChecks, RetryAfterHtmlAndTokenRules) {
  platform::http::HttpResponse response;
  EXPECT_FALSE(ModelHub::retryAfterSeconds(response));
  // Negative numbers, nan and dates in the past all become 0. A leading space or a plain word
  // makes the value unusable, so there is no hint at all.
  const std::pair<const char*, std::optional<double>> values[] = {
      {"10", 10.0}, {"0.5", 0.5}, {"-3", 0.0}, {"nan", 0.0}, {" 5", std::nullopt}, {"soon", std::nullopt},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0.0}};
  for (const auto& [text, expected] : values) {
    response.headers.set("Retry-After", text);
    EXPECT_EQ(ModelHub::retryAfterSeconds(response), expected) << text;
  }
  char future[64];
  const std::time_t later = std::time(nullptr) + 120;
  // Retry-After may also be an HTTP date, which is always given in GMT; hence gmtime and not local
  // time.
  std::strftime(future, sizeof future, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
  response.headers.set("Retry-After", future);
  // The tolerance covers the time that passes between building the date and reading it, and the
  // rounding to whole seconds.
  EXPECT_NEAR(*ModelHub::retryAfterSeconds(response), 120, 2);

  EXPECT_TRUE(ModelHub::looksLikeHTML("\n\n  <?XML version=\"1.0\"?>"));
  EXPECT_TRUE(ModelHub::looksLikeHTML("<!DOCTYPE HTML>"));
  EXPECT_FALSE(ModelHub::looksLikeHTML("{\"a\": 1}"));
  // Markup after 600 blanks goes unnoticed, so only the beginning of a body is examined.
  EXPECT_FALSE(ModelHub::looksLikeHTML(std::string(600, ' ') + "<html>"));

  ScopedEnv first("HF_TOKEN", "");
  ScopedEnv second("HUGGING_FACE_HUB_TOKEN", "second");
  EXPECT_EQ(ModelHub::hubToken(), "");
  ScopedEnv registry("REGISTRY_URL", "https://hub.example.org");
  auto request = ModelHub::makeRequest(*platform::http::parseUrl("https://hub.example.org/x"));
  EXPECT_EQ(request.bearerToken, "");
  // The origin spells out the default port 443, so addresses with and without it compare as equal.
  EXPECT_EQ(request.tokenOrigin, "https://hub.example.org:443");
  EXPECT_EQ(request.timeoutSeconds, 1800);
}

TEST(ListingRules, EntryFilterAndNextLinks) {
  // Patterns end in a slash even for a single file. A path therefore matches as a whole name and
  // not as the beginning of a longer one.
  const std::vector<std::string> eou = {"160ms/streaming_encoder.mlmodelc/", "160ms/vocab.json/"};
  const std::optional<std::string> sub = "160ms";
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("160ms/streaming_encoder.mlmodelc/weights/weight.bin", false, sub, eou));
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("160ms/streaming_encoder.mlmodelc/model.mil", false, sub, eou));
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("160ms/vocab.json", false, sub, eou));
  EXPECT_FALSE(ModelHub::shouldIncludeRemotePath("160ms/README.md", false, sub, eou));
  // weight.bin lies outside the requested subfolder, so it is refused before any pattern can
  // matter.
  EXPECT_FALSE(ModelHub::shouldIncludeRemotePath("320ms/weight.bin", false, sub, eou));
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("160ms/streaming_encoder.mlmodelc", true, sub, eou));
  const std::vector<std::string> root = {"Encoder.mlmodelc/"};
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("Encoder.mlmodelc/model.mil", false, std::nullopt, root));
  // Without a subfolder, a .json file is accepted at any depth although no pattern names it.
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("deep/any.json", false, std::nullopt, root));
  EXPECT_FALSE(ModelHub::shouldIncludeRemotePath("Decoder.mlmodelc/model.mil", false, std::nullopt, root));
  EXPECT_TRUE(ModelHub::shouldIncludeRemotePath("Encoder.mlmodelc", true, std::nullopt, root));
  // A folder that matches no pattern is not entered, which saves the listing requests below it.
  EXPECT_FALSE(ModelHub::shouldIncludeRemotePath("Decoder.mlmodelc", true, std::nullopt, root));

  platform::http::HttpResponse response;
  // One header can hold several links. The first is prev, so the choice has to go by rel and not
  // by position.
  response.headers.set("Link", "<https://h/p1>; rel=\"prev\", <https://h/p3>; rel=\"next\"");
  EXPECT_EQ(ModelHub::nextPageURL(response)->absoluteString, "https://h/p3");
  // The parameter name may be in capitals, and rel may list several words, of which next is one.
  response.headers.set("Link", "<https://h/p4>; REL=\"first next\"");
  EXPECT_EQ(ModelHub::nextPageURL(response)->absoluteString, "https://h/p4");
  response.headers.set("Link", "<https://h/p1>; rel=prev");
  EXPECT_FALSE(ModelHub::nextPageURL(response));
}

TEST(ResponseChecks, ResumeValidatorPrefersStrongTags) {
  platform::testing::TemporaryDirectory dir;
  platform::http::HttpResponse response;
  response.status = 200;
  // The W/ prefix marks a weak tag. HTTP does not allow weak tags in If-Range, so the modification
  // date is used instead.
  response.headers.set("ETag", "W/\"weak\"");
  response.headers.set("Last-Modified", "Tue, 15 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(ModelHub::resumeValidator(response), "Tue, 15 Dec 2026 00:00:00 GMT");
  const auto file = dir.path() / "x.partial.etag";
  ModelHub::storeResumeValidator(response, file);
  EXPECT_TRUE(std::filesystem::exists(file));
  platform::http::HttpResponse bare;
  bare.status = 200;
  // A response without a validator removes the stored one. Otherwise an old tag would be paired
  // with the new bytes on the next resume.
  ModelHub::storeResumeValidator(bare, file);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace vantrel
