/*
 * Drives ModelHub against in-process HTTP servers, so that listing, downloading, resuming,
 * retrying, loading and offline refusal run through real requests and real files. Each test starts
 * a LocalHttpServer whose handler picks a response from the request, then points REGISTRY_URL at
 * it; both must happen before the first hub call. The HubTest fixture supplies the surroundings: a
 * temporary folder, a token, recorded instead of real retry waits, and captured logs. Offline mode
 * and the retry sleeper are static state shared between tests, so the fixture puts both back.
 * Results are judged by the files left on disk, the requests the server saw, the recorded delays
 * and the exact message texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto/sha256.h"
#include "platform/http/testing/local_http_server.h"
#include "platform/log/log_sinks.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ServedRequest;
using platform::http::testing::ServedResponse;
using platform::testing::ScopedEnv;

// A file that cannot be opened gives an empty string, not an error, so a comparison with non-empty
// expected bytes fails in that case as well.
std::string readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Parent folders are created first because ofstream does not make them. Truncation keeps a shorter
// replacement from leaving the old tail behind, and the temporary stream closes at the end of the
// statement, so the bytes are on disk when the caller goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives the hash in the form the listing carries as an lfs oid and FileDownload takes as sha256.
std::string sha256(const std::string& bytes) { return platform::crypto::Sha256::hexDigest(bytes); }

// Sleeps recorded instead of waited.
class RecordedSleeps {
 public:
  // The old sleeper is saved in the initialiser list, before the body replaces it. The new one
  // captures this, so the object has to stay at its address for as long as it is installed.
  RecordedSleeps() : previous_(RetryPolicy::sleeper()) {
    RetryPolicy::setSleeper([this](double seconds, const platform::CancellationToken&) {
      std::lock_guard lock(mutex_);
      delays_.push_back(seconds);
      // True means the wait ran to its end. On false, RetryPolicy::run stops and reports a
      // cancellation.
      return true;
    });
  }
  // Without this the static sleeper would keep a lambda pointing at a destroyed object.
  ~RecordedSleeps() { RetryPolicy::setSleeper(previous_); }
  // Returns a copy taken under the lock, so a test can compare it while further delays may still
  // be recorded.
  std::vector<double> delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  RetryPolicy::Sleeper previous_;
  mutable std::mutex mutex_;
  std::vector<double> delays_;
};

// Members are destroyed in reverse order: the log sink goes first, then the sleeper is restored,
// then the environment variables, and the temporary folder goes last. New members should be placed
// with that order in mind.
class HubTest : public ::testing::Test {
 protected:
  // Tests that switch offline mode on do not switch it off again, and a failed ASSERT leaves a
  // test early, so the reset is done here on both sides.
  void SetUp() override { ModelHub::setOfflineMode(false); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  platform::testing::TemporaryDirectory dir;
  // A proxy taken from the surrounding environment could divert requests away from the local
  // servers.
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  // Tests look for this value in the Authorization header of requests to the registry, and for no
  // such header at any other origin.
  ScopedEnv token{"HF_TOKEN", "hub-secret"};
  ScopedEnv noToken2{"HUGGING_FACE_HUB_TOKEN", nullptr};
  RecordedSleeps sleeps;
  // Must stay above sink, which is initialised from it.
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

// Leaves sha256 and onProgress at their defaults; tests that need a hash check or progress reports
// set them on the returned value.
ModelHub::FileDownload fileDownload(const std::string& path, std::int64_t size, const fs::path& destination) {
  ModelHub::FileDownload download;
  download.path = path;
  download.size = size;
  download.repoId = "Korvath/test-repo";
  download.destination = destination;
  return download;
}

// The online half lists two pages and four folders, downloads what is required and loads two
// models. The offline half works on the same folder while the server is still running, so an
// unchanged request count proves that nothing was sent.
TEST_F(HubTest, RepositoryListedAcrossPagesDownloadedVerifiedLoadedAndThenServedOffline) {
  // The offline diarizer's five files, with real tiny models behind the four model folders.
  std::map<std::string, std::string> files;
  for (const char* model : {"Segmentation", "FBank", "Embedding", "PldaRho"}) {
    // Built under src, away from the models folder the hub writes to, so the hub can only get
    // these files through the server. The factor 2.0 is checked again by the prediction below.
    auto folder = platform::ml::testing::TinyModelBuilder::echoScale(dir.path() / "src" / (std::string(model) + ".mlmodelc"), 2, 2.0f);
    for (const char* name : {"coremldata.bin", "model.pt"}) {
      // Keys are paths relative to the repository, the same strings that appear in the listing and
      // after /resolve/main/.
      files[std::string(model) + ".mlmodelc/" + name] = readFile(folder / name);
    }
  }
  files["plda-parameters.json"] = R"({"rho": [1, 2]})";
  const std::string repo = "/Korvath/speaker-diarization-coreml";
  // Declared before the server because the handler captures it by reference, and filled in once
  // the server can tell its address. It has to be set before the first request, since the first
  // page builds its next link from it.
  std::string base;
  LocalHttpServer hub([&](const ServedRequest& request) {
    const std::string tree = "/api/models" + repo + "/tree/main";
    // Size and hash come from the real bytes, so the hub's checks pass only for an intact
    // download. files.at throws for an unknown path, so only paths in the map may be passed.
    auto entry = [&](const std::string& path) {
      const auto& bytes = files.at(path);
      return nlohmann::json{{"type", "file"}, {"path", path}, {"size", bytes.size()}, {"lfs", {{"oid", sha256(bytes)}}}};
    };
    if (request.target == tree) {
      // README.md is listed but has no bytes in the map, so fetching it would get a 404. The run
      // succeeds only if the hub passes over it.
      nlohmann::json page = {{{"type", "directory"}, {"path", "Segmentation.mlmodelc"}},
                             {{"type", "directory"}, {"path", "FBank.mlmodelc"}},
                             {{"type", "file"}, {"path", "README.md"}, {"size", 5}}};
      // A hub that ignored this link would never learn of Embedding, PldaRho or
      // plda-parameters.json.
      return ServedResponse{200, {{"Link", "<" + base + tree + "?cursor=2>; rel=\"next\""}}, page.dump(), {}};
    }
    if (request.target == tree + "?cursor=2") {
      nlohmann::json page = {{{"type", "directory"}, {"path", "Embedding.mlmodelc"}},
                             {{"type", "directory"}, {"path", "PldaRho.mlmodelc"}},
                             entry("plda-parameters.json")};
      // This link leads back to the first page as prev. Following a link without looking at its
      // rel would go round in circles.
      return ServedResponse{200, {{"Link", "<" + base + tree + ">; rel=\"prev\""}}, page.dump(), {}};
    }
    if (request.target.rfind(tree + "/", 0) == 0) {
      const std::string folder = request.target.substr(tree.size() + 1);
      // Paths in a folder listing are still relative to the repository: for a target ending in
      // /tree/main/FBank.mlmodelc the first entry is FBank.mlmodelc/coremldata.bin.
      return ServedResponse{200, {}, nlohmann::json{entry(folder + "/coremldata.bin"), entry(folder + "/model.pt")}.dump(), {}};
    }
    const std::string resolve = repo + "/resolve/main/";
    if (request.target.rfind(resolve, 0) == 0) {
      auto it = files.find(request.target.substr(resolve.size()));
      if (it != files.end()) return ServedResponse{200, {{"ETag", "\"e1\""}}, it->second, {}};
    }
    return ServedResponse{404, {}, "{}", {}};
  });
  base = hub.baseUrl();
  ScopedEnv registry("REGISTRY_URL", base.c_str());
  const fs::path models = dir.path() / "models";
  std::vector<DownloadProgress> progress;
  // Only two models are requested for loading, yet every required file of the repository is
  // downloaded. The offline half relies on that when it loads FBank, which is not named here.
  auto loaded = ModelHub::loadModelsWithFallback(Repo::diarizer, {"Segmentation.mlmodelc", "PldaRho.mlmodelc"}, models,
                                                 platform::ml::MLComputeUnits::cpuOnly, "offline",
                                                 [&](const DownloadProgress& p) { progress.push_back(p); });
  ASSERT_TRUE(loaded) << localizedDescription(loaded.error());
  EXPECT_EQ(loaded->size(), 2u);
  // The local folder is called speaker-diarization, without the -coreml ending of the remote
  // repository.
  EXPECT_EQ(readFile(models / "speaker-diarization" / "plda-parameters.json"), files["plda-parameters.json"]);
  EXPECT_FALSE(fs::exists(models / "speaker-diarization" / "README.md"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().phase, DownloadPhase::listing());
  EXPECT_EQ(progress.back().fractionCompleted, 1.0);
  EXPECT_TRUE(logs->contains("Downloaded all required models for speaker-diarization"));
  // Covers both listing pages, the folder listings and the file downloads alike.
  for (const auto& request : hub.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer hub-secret");

  auto x = *platform::ml::MLMultiArray::make({1, 2}, platform::ml::MLMultiArrayDataType::float32);
  x->setValue(1, 4.0);
  // The input was 4.0 at index 1, and the model's factor of 2.0 makes that 8.0. This shows that
  // the downloaded copy really runs.
  auto y = loaded->at("Segmentation.mlmodelc")->prediction(platform::ml::MLDictionaryFeatureProvider({{"audio", platform::ml::MLFeatureValue(x)}}));
  ASSERT_TRUE(y);
  EXPECT_EQ((*y)->featureValue("scaled")->multiArrayValue()->value(1), 8.0);

  // Taken before offline mode goes on, as the base for the comparison at the end of the test.
  const auto served = hub.requestCount();
  ModelHub::setOfflineMode(true);
  EXPECT_TRUE(ModelHub::loadModels(Repo::diarizer, {"FBank.mlmodelc"}, models, platform::ml::MLComputeUnits::cpuOnly, "offline"));
  // With one required file gone, the offline call has to name that file instead of trying to fetch
  // it again.
  fs::remove(models / "speaker-diarization" / "plda-parameters.json");
  auto offline = ModelHub::loadModelsWithFallback(Repo::diarizer, {"FBank.mlmodelc"}, models,
                                                  platform::ml::MLComputeUnits::cpuOnly, "offline");
  ASSERT_FALSE(offline);
  EXPECT_EQ(localizedDescription(offline.error()),
            "Vantrel offline mode: required models missing for speaker-diarization: plda-parameters.json");
  EXPECT_TRUE(logs->contains("Offline mode: required models missing at " + (models / "speaker-diarization").string() +
                             ": [\"plda-parameters.json\"]"));
  // Online, a failed load wipes the repository folder and downloads it again. Offline the folder
  // must survive, because nothing could replace it.
  EXPECT_TRUE(fs::exists(models / "speaker-diarization" / "FBank.mlmodelc"));
  EXPECT_EQ(hub.requestCount(), served);
}

// The server would answer any request with 200, so a count of zero shows that each entry point
// refuses before it reaches the network. The message names the blocked operation, which differs
// from call to call.
TEST_F(HubTest, OfflineModeSendsNoRequestAtAll) {
  LocalHttpServer hub([](const ServedRequest&) { return ServedResponse{200, {}, "[]", {}}; });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  ModelHub::setOfflineMode(true);
  auto repo = ModelHub::downloadRepo(Repo::vad, dir.path(), std::nullopt);
  EXPECT_EQ(localizedDescription(repo.error()), "Vantrel offline mode: download(silero-vad) blocked");
  auto files = ModelHub::downloadRepoFiles(Repo::kokoro, "voices", dir.path());
  EXPECT_EQ(localizedDescription(files.error()), "Vantrel offline mode: download(kokoro/voices) blocked");
  auto url = *platform::http::parseUrl(hub.baseUrl() + "/vocab.json");
  EXPECT_EQ(localizedDescription(ModelHub::fetchFile(url, "vocab.json", 4, 1.0).error()),
            "Vantrel offline mode: fetchFile(vocab.json) blocked");
  EXPECT_FALSE(ModelHub::fetchWithAuth(url));
  auto single = ModelHub::downloadFile(fileDownload("a.bin", 10, dir.path() / "a.bin"));
  EXPECT_EQ(localizedDescription(single.error()), "Vantrel offline mode: download(a.bin) blocked");
  // The filter accepts every entry, so the refusal cannot come from filtering.
  auto listing = ModelHub::listTree("Korvath/x", "", [](const std::string&, bool) { return true; }, ModelHub::sharedSession());
  EXPECT_FALSE(listing);
  EXPECT_EQ(hub.requestCount(), 0u);
  // An offline refusal is not retryable, so no backoff wait may be recorded.
  EXPECT_TRUE(sleeps.delays().empty());
}

// Three local files are in different states, and the list of download requests shows which of them
// the hub chose to replace.
TEST_F(HubTest, AFolderDownloadKeepsOnlyFilesThatMatchTheListing) {
  const std::map<std::string, std::string> files{{"voices/a.bin", std::string(300, 'a')},
                                                 {"voices/b.bin", std::string(200, 'b')},
                                                 {"voices/c.json", "{\"c\": 1}"}};
  LocalHttpServer hub([&](const ServedRequest& request) {
    const std::string tree = "/api/models/Korvath/kokoro-82m-coreml/tree/main/voices";
    if (request.target == tree) {
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& [path, bytes] : files) {
        nlohmann::json entry{{"type", "file"}, {"path", path}, {"size", bytes.size()}};
        // Only the .bin entries carry a hash, which leaves c.json to be judged by its size: the
        // listed and the local text are both 8 bytes long.
        if (path.ends_with(".bin")) entry["lfs"] = {{"oid", sha256(bytes)}};
        entries.push_back(entry);
      }
      return ServedResponse{200, {}, entries.dump(), {}};
    }
    const std::string resolve = "/Korvath/kokoro-82m-coreml/resolve/main/";
    if (request.target.rfind(resolve, 0) == 0) {
      auto it = files.find(request.target.substr(resolve.size()));
      if (it != files.end()) return ServedResponse{200, {{"ETag", "\"e\""}}, it->second, {}};
    }
    return ServedResponse{404, {}, "{}", {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  // a.bin is whole; b.bin was cut short; c.json has the listed size but other bytes; a
  // listing without a hash leaves c.json to its size.
  writeFile(dir.path() / "voices" / "a.bin", files.at("voices/a.bin"));
  writeFile(dir.path() / "voices" / "b.bin", std::string(120, 'b'));
  writeFile(dir.path() / "voices" / "c.json", "{\"c\": 2}");
  auto fetched = ModelHub::downloadRepoFiles(Repo::kokoro, "voices", dir.path());
  ASSERT_TRUE(fetched) << localizedDescription(fetched.error());
  std::vector<std::string> downloads;
  for (const auto& request : hub.requests()) {
    // Listing requests reach the same server, so they are filtered out and only file downloads are
    // compared.
    if (request.target.find("/resolve/") != std::string::npos) downloads.push_back(request.target);
  }
  EXPECT_EQ(downloads, std::vector<std::string>{"/Korvath/kokoro-82m-coreml/resolve/main/voices/b.bin"});
  EXPECT_EQ(readFile(dir.path() / "voices" / "b.bin"), files.at("voices/b.bin"));
  EXPECT_EQ(readFile(dir.path() / "voices" / "c.json"), "{\"c\": 2}");
  // A whole file whose bytes differ from the listed hash is fetched again too.
  writeFile(dir.path() / "voices" / "a.bin", std::string(300, 'x'));
  // The replacement is 300 bytes long, just like the listed file, so the size check passes and
  // only the hash gives it away.
  ASSERT_TRUE(ModelHub::downloadRepoFiles(Repo::kokoro, "voices", dir.path()));
  EXPECT_EQ(readFile(dir.path() / "voices" / "a.bin"), files.at("voices/a.bin"));
}

// The first response announces 5000 bytes and breaks off after 2000. The second attempt asks for
// the rest, gets 3000 bytes and joins them to the kept part: 2000 + 3000 = 5000.
TEST_F(HubTest, CutDownloadResumesWithRangeAndIfRange) {
  const std::string body(5000, 'm');
  LocalHttpServer hub([&](const ServedRequest& request) {
    if (auto range = request.header("Range")) {
      EXPECT_EQ(*range, "bytes=2000-");
      // If-Range makes the range conditional: a server whose file has changed sends the whole new
      // file, so old and new bytes are not mixed.
      EXPECT_EQ(request.header("If-Range"), "\"v1\"");
      return ServedResponse{206, {{"Content-Range", "bytes 2000-4999/5000"}, {"ETag", "\"v1\""}}, body.substr(2000), {}};
    }
    ServedResponse response{200, {{"ETag", "\"v1\""}}, body, {}};
    response.cutAfter = 2000;
    return response;
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  auto download = fileDownload("weights/weight.bin", 5000, dir.path() / "repo" / "weights" / "weight.bin");
  download.onProgress = [&](std::int64_t written, std::int64_t total) { reports.emplace_back(written, total); };
  auto outcome = ModelHub::downloadFile(download);
  ASSERT_TRUE(outcome) << localizedDescription(outcome.error());
  EXPECT_EQ(*outcome, ModelHub::DownloadOutcome::downloaded);
  EXPECT_EQ(readFile(download.destination), body);
  // Both side files must go once the download is complete, or a later download could take them for
  // an unfinished one.
  EXPECT_FALSE(fs::exists(download.destination.string() + ".partial"));
  EXPECT_FALSE(fs::exists(download.destination.string() + ".partial.etag"));
  EXPECT_EQ(hub.requestCount(), 2u);
  // One failed attempt means one wait, at the first backoff step.
  EXPECT_EQ(sleeps.delays(), std::vector<double>{1.0});
  EXPECT_TRUE(logs->contains("Resuming weights/weight.bin from byte 2000 (attempt 2)"));
  ASSERT_FALSE(reports.empty());
  // Progress counts the whole file, including the 2000 bytes from the first attempt, and not just
  // the 3000 of the second response.
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t{5000}, std::int64_t{5000}));
  // The destination now has the declared 5000 bytes, so the hub answers from disk and the request
  // count stays at 2.
  EXPECT_EQ(*ModelHub::downloadFile(download), ModelHub::DownloadOutcome::skippedExisting);
  EXPECT_EQ(hub.requestCount(), 2u);
}

// A 500-byte partial left over from an earlier version makes the first request a resume, which the
// server rejects with 416. The hub has to drop the partial, because keeping it would repeat the
// same rejected range on each attempt.
TEST_F(HubTest, RangeNotSatisfiableDiscardsThePartialAndStartsOver) {
  const std::string body(3000, 'z');
  LocalHttpServer hub([&](const ServedRequest& request) {
    if (request.header("Range")) return ServedResponse{416, {}, "", {}};
    return ServedResponse{200, {{"ETag", "\"v2\""}}, body, {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  auto download = fileDownload("model.bin", 3000, dir.path() / "model.bin");
  writeFile(download.destination.string() + ".partial", std::string(500, 'o'));
  // The side file ends in a newline, while the If-Range header checked below holds the tag without
  // it.
  writeFile(download.destination.string() + ".partial.etag", "\"old\"\n");
  auto outcome = ModelHub::downloadFile(download);
  ASSERT_TRUE(outcome) << localizedDescription(outcome.error());
  EXPECT_EQ(readFile(download.destination), body);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("If-Range"), "\"old\"");
  // No Range header on the second request is the proof that the partial was discarded.
  EXPECT_FALSE(requests[1].header("Range"));
  EXPECT_TRUE(logs->contains(
      "Download attempt 1 for model.bin failed: Downloaded artifact for model.bin is invalid (server rejected resume "
      "range (416)); refusing to cache it.. Retrying in 1.0s."));
}

// The server fails three times in different ways and then succeeds, so each recorded delay shows
// one rule for choosing the wait.
TEST_F(HubTest, RetriesHonourRetryAfterCappedAtThirtySeconds) {
  int calls = 0;
  LocalHttpServer hub([&](const ServedRequest&) {
    ++calls;
    if (calls == 1) return ServedResponse{503, {{"Retry-After", "10"}}, "", {}};
    if (calls == 2) return ServedResponse{429, {{"Retry-After", "120"}}, "", {}};
    if (calls == 3) return ServedResponse{500, {}, "", {}};
    return ServedResponse{200, {}, "payload", {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  // The declared size of 7 matches the length of the final body, payload.
  auto outcome = ModelHub::downloadFile(fileDownload("f.bin", 7, dir.path() / "f.bin"));
  ASSERT_TRUE(outcome) << localizedDescription(outcome.error());
  // The first hint of 10 exceeds the 1 second backoff and is used. The second hint of 120 is cut
  // to 30. The third failure has no hint, so the normal third step of 4 seconds applies.
  EXPECT_EQ(sleeps.delays(), (std::vector<double>{10.0, 30.0, 4.0}));
  // A 503 is reported as a rate limit, the same as a 429.
  EXPECT_TRUE(logs->contains("Download attempt 1 for f.bin failed: Hugging Face rate limit encountered: Rate limited "
                             "while downloading f.bin (HTTP 503). Retrying in 10.0s (server Retry-After)."));

  LocalHttpServer missing([](const ServedRequest&) { return ServedResponse{404, {}, "", {}}; });
  // Overrides the registry for the rest of the test. It is destroyed before the outer registry
  // variable, so the values are restored in the right order.
  ScopedEnv other("REGISTRY_URL", missing.baseUrl().c_str());
  auto notFound = ModelHub::downloadFile(fileDownload("g.bin", 7, dir.path() / "g.bin"));
  ASSERT_FALSE(notFound);
  // A 404 will not improve with time, so a single request is expected and no retry.
  EXPECT_EQ(missing.requestCount(), 1u);
  EXPECT_EQ(localizedDescription(notFound.error()), "Failed to download g.bin: The operation couldn\u2019t be completed. (HTTP error 404.)");
}

// Each file name triggers a different check: Content-Type, markup in the body, size, or hash. All
// of these responses have status 200, so the status alone would let them through.
TEST_F(HubTest, HtmlAndWrongContentAreRefused) {
  LocalHttpServer hub([](const ServedRequest& request) {
    if (request.target.find("/api/models/") == 0) return ServedResponse{200, {}, "\n<!DOCTYPE html><p>busy</p>", {}};
    if (request.target.find("page.bin") != std::string::npos) {
      return ServedResponse{200, {{"Content-Type", "text/html; charset=UTF-8"}}, "<html></html>", {}};
    }
    // No Content-Type is set here, so the refusal has to come from the body, in spite of the
    // leading newlines and the capital letters.
    if (request.target.find("xml.bin") != std::string::npos) return ServedResponse{200, {}, "\n\n<?XML version='1.0'?>", {}};
    return ServedResponse{200, {}, "abcdef", {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  auto page = ModelHub::downloadFile(fileDownload("page.bin", -1, dir.path() / "page.bin"));
  ASSERT_FALSE(page);
  // The server sent UTF-8 in capitals, but the message shows the header value in lower case.
  EXPECT_EQ(localizedDescription(page.error()),
            "Downloaded artifact for page.bin is invalid (server returned Content-Type: text/html; charset=utf-8); refusing to cache it.");
  // An invalid artifact counts as retryable, so four attempts are made with three waits between
  // them. This check has to come before the next download, because the recorded delays add up over
  // the test.
  EXPECT_EQ(sleeps.delays(), (std::vector<double>{1.0, 2.0, 4.0}));
  EXPECT_FALSE(fs::exists(dir.path() / "page.bin"));
  // A leftover partial would let a later attempt resume on top of an HTML page.
  EXPECT_FALSE(fs::exists(dir.path() / "page.bin.partial"));
  auto xml = ModelHub::downloadFile(fileDownload("xml.bin", -1, dir.path() / "xml.bin"));
  EXPECT_NE(localizedDescription(xml.error()).find("response body begins with HTML markup"), std::string::npos);
  // Ten bytes are declared and the body abcdef has six.
  auto size = ModelHub::downloadFile(fileDownload("short.bin", 10, dir.path() / "short.bin"));
  EXPECT_NE(localizedDescription(size.error()).find("size mismatch (expected 10 bytes, got 6)"), std::string::npos);
  auto checked = fileDownload("hashed.bin", 6, dir.path() / "hashed.bin");
  checked.sha256 = std::string(64, '0');
  auto hash = ModelHub::downloadFile(checked);
  ASSERT_FALSE(hash);
  EXPECT_NE(localizedDescription(hash.error()).find("checksum mismatch"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "hashed.bin"));
  // The same request passes once the hash belongs to the body, so the earlier failure left nothing
  // behind that gets in the way.
  checked.sha256 = sha256("abcdef");
  EXPECT_TRUE(ModelHub::downloadFile(checked));

  auto listing = ModelHub::listTree("Korvath/x", "", [](const std::string&, bool) { return true; }, ModelHub::sharedSession());
  ASSERT_FALSE(listing);
  // The body starts with a newline, but the quoted excerpt begins at the markup.
  EXPECT_EQ(localizedDescription(listing.error()),
            "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): <!DOCTYPE html><p>busy</p>");
}

// The listing mixes one ordinary entry with paths that climb out, are absolute, or contain a
// backslash, a dot segment or an empty segment. Bad entries are skipped one by one, so the good
// one still arrives.
TEST_F(HubTest, ListedPathsThatLeaveTheRepositoryFolderAreRefused) {
  const fs::path models = dir.path() / "models";
  writeFile(dir.path() / "victim.json", "keep");
  LocalHttpServer hub([](const ServedRequest& request) {
    if (request.target.find("/api/models/") == 0) {
      nlohmann::json entries = nlohmann::json::array();
      for (const char* path : {"../victim.json", "/etc/evil.json", "a\\b.json", "x/./y.json", "x//y.json",
                               "pyannote_segmentation.mlmodelc/../../victim.json", "notes.json"}) {
        // The size of 4 matches the body evil, so a bad path would not be stopped by the size
        // check. Only the path rule keeps it out.
        entries.push_back({{"type", "file"}, {"path", path}, {"size", 4}});
      }
      entries.push_back({{"type", "directory"}, {"path", ".."}});
      return ServedResponse{200, {}, entries.dump(), {}};
    }
    return ServedResponse{200, {}, "evil", {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  auto result = ModelHub::downloadRepo(Repo::diarizer, models, std::nullopt);
  ASSERT_FALSE(result);
  // The call still ends in an error because the listing offers none of the required model folders;
  // notes.json has been stored by then.
  EXPECT_EQ(localizedDescription(result.error()), "Model file not found: pyannote_segmentation.mlmodelc");
  EXPECT_EQ(readFile(dir.path() / "victim.json"), "keep");
  EXPECT_EQ(readFile(models / "speaker-diarization" / "notes.json"), "evil");
  const auto requests = hub.requests();
  // One listing and one download of notes.json. A request for a refused path, or for the contents
  // of the .. folder, would raise the count.
  EXPECT_EQ(requests.size(), 2u);

  EXPECT_TRUE(ModelHub::isSafeRelativePath("a/b.mlmodelc/weights/weight.bin"));
  for (const char* bad : {"", "/a", "a/../b", "./a", "a/", "a\\b", ".."}) EXPECT_FALSE(ModelHub::isSafeRelativePath(bad)) << bad;
  // The explicit length of 3 keeps the NUL in the string. Without it the constructor would stop at
  // the NUL and test the harmless path a.
  std::string withNul("a\0b", 3);
  EXPECT_FALSE(ModelHub::isSafeRelativePath(withNul));

  // A blocking file is replaced only below the repository folder.
  writeFile(models / "speaker-diarization" / "sub", "file");
  ASSERT_TRUE(ModelHub::ensureDirectory(models / "speaker-diarization" / "sub" / "deeper", models / "speaker-diarization"));
  EXPECT_TRUE(fs::is_directory(models / "speaker-diarization" / "sub" / "deeper"));
  writeFile(dir.path() / "outside", "file");
  // The blocking file lies beside the models folder and not under it, so the call has to fail and
  // leave the file alone.
  EXPECT_FALSE(ModelHub::ensureDirectory(dir.path() / "outside" / "x", models));
  EXPECT_EQ(readFile(dir.path() / "outside"), "file");
}

// The registry sends the hub to a second server in two ways, by a next link and by a redirect. The
// link is not followed at all; the redirect is followed, but without the token.
TEST_F(HubTest, TokenNeverReachesASecondOrigin) {
  LocalHttpServer cdn([](const ServedRequest&) { return ServedResponse{200, {}, "cdn-bytes", {}}; });
  const std::string cdnFile = cdn.baseUrl() + "/blob/1";
  const std::string cdnPage = cdn.baseUrl() + "/api/models/Korvath/x/tree/main?cursor=2";
  LocalHttpServer hub([&](const ServedRequest& request) {
    if (request.target.find("/api/models/") == 0) {
      return ServedResponse{200, {{"Link", "<" + cdnPage + ">; rel=\"next\""}},
                            R"([{"type":"file","path":"a.json","size":9}])", {}};
    }
    return ServedResponse{302, {{"Location", cdnFile}}, "", {}};
  });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  auto listing = ModelHub::listTree("Korvath/x", "", [](const std::string&, bool) { return true; }, ModelHub::sharedSession());
  ASSERT_TRUE(listing);
  // Only the entry from the first page is returned. Declining the foreign page does not turn the
  // listing into an error.
  EXPECT_EQ(listing->size(), 1u);
  EXPECT_EQ(cdn.requestCount(), 0u);
  // The declared size of 9 is the length of cdn-bytes, the body at the end of the redirect.
  auto outcome = ModelHub::downloadFile(fileDownload("a.json", 9, dir.path() / "a.json"));
  ASSERT_TRUE(outcome) << localizedDescription(outcome.error());
  EXPECT_EQ(readFile(dir.path() / "a.json"), "cdn-bytes");
  ASSERT_EQ(cdn.requestCount(), 1u);
  EXPECT_FALSE(cdn.requests()[0].header("Authorization"));
  for (const auto& request : hub.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer hub-secret");

  ScopedEnv plain("REGISTRY_URL", "http://hub.example.invalid");
  auto insecure = ModelHub::downloadFile(fileDownload("b.json", 9, dir.path() / "b.json"));
  ASSERT_FALSE(insecure);
  // A non-retryable error ends the download at once instead of spending backoff waits on an
  // address that will stay the same.
  EXPECT_FALSE(RetryPolicy::isRetryable(insecure.error()));
}

// The first load finds a model folder without coremldata.bin, so the cache is deleted and the
// download repeated. The empty listing then makes the second try fail, and that error is returned
// instead of starting another round.
TEST_F(HubTest, LoadFallbackDeletesABrokenCacheOnceAndCancellationIsRecognised) {
  const fs::path models = dir.path() / "models";
  const fs::path repoFolder = models / "silero-vad";
  fs::create_directories(repoFolder / "silero-vad-unified-256ms-v6.2.1.mlmodelc");
  LocalHttpServer hub([](const ServedRequest&) { return ServedResponse{200, {}, "[]", {}}; });
  ScopedEnv registry("REGISTRY_URL", hub.baseUrl().c_str());
  auto result = ModelHub::loadModelsWithFallback(Repo::vad, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}, models,
                                                 platform::ml::MLComputeUnits::cpuOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(localizedDescription(result.error()), "Model file not found: silero-vad-unified-256ms-v6.2.1.mlmodelc");
  EXPECT_TRUE(logs->contains("First load failed: Missing coremldata.bin in model: silero-vad-unified-256ms-v6.2.1.mlmodelc"));
  EXPECT_TRUE(logs->contains("Successfully deleted corrupted cache at " + repoFolder.string()));

  writeFile(models / "plain" / "name.mlmodelc", "x");
  auto plain = ModelHub::validateModelDirectory(models / "plain" / "name.mlmodelc", "name.mlmodelc");
  ASSERT_FALSE(plain);
  // std::get throws if the error holds another alternative, so this line also checks that a plain
  // platform::Error is reported and not a DownloadError.
  const auto& error = std::get<platform::Error>(plain.error());
  EXPECT_EQ(error.code, 259);
  EXPECT_EQ(error.description, "Model path is not a directory: name.mlmodelc");

  platform::Error cancelled{kUrlErrorDomain, -999, "cancelled", {}};
  EXPECT_TRUE(ModelHub::isCancellationError(cancelled));
  // The cancellation is nested inside downloadFailed, so the check has to look into the wrapped
  // error. The HTTP 500 on the next line is nested in the same way and is no cancellation.
  EXPECT_TRUE(ModelHub::isCancellationError(DownloadError::downloadFailed("x", platform::Error{kCocoaErrorDomain, 3072, "", {}})));
  EXPECT_FALSE(ModelHub::isCancellationError(DownloadError::downloadFailed("x", httpStatusError(500))));
  EXPECT_TRUE(ModelHub::isCancellationError(cancellationError()));
  EXPECT_TRUE(ModelHub::clearCache(Repo::vad, models));
  EXPECT_FALSE(fs::exists(repoFolder));
  // The result tells whether there was anything to remove, so a second call returns false.
  EXPECT_FALSE(ModelHub::clearCache(Repo::vad, models));
  // Nothing is asserted: the test passes if a missing folder is tolerated without an exception.
  ModelHub::removeCorruptedCache(models / "absent");
}

}  // namespace
}  // namespace vantrel
