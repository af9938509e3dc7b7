/*
 * Checks that the two views of the same clustering, the JSON file written by exportEmbeddings and
 * the list from buildPublicChunkEmbeddings, agree row by row. The file is read back, parsed and
 * decoded, then compared both with the public list and with exportPayloads. The second test covers
 * what differs between them when assignments are too few, and how a failed write reaches the
 * caller.
 */
#include "vantrel/diarization/embedding_export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

TimedEmbedding timedEmbeddingExport(int64_t chunk, float value) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = 1;
  e.startFrame = 3;
  e.endFrame = 9;
  e.startTime = chunk * 2.0;
  e.endTime = chunk * 2.0 + 1.5;
  e.frameWeights = {1, 1};
  e.embedding256 = {value, 0.25f};
  e.rho128 = {0.5, -1.0};
  return e;
}

class EmbeddingExportTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
  platform::testing::TemporaryDirectory dir_;
  AppLogger logger_{"OfflineDiarizer"};
};

TEST_F(EmbeddingExportTest, FileAndPublicListAgreeInOrderAndCluster) {
  const std::vector<TimedEmbedding> embeddings = {timedEmbeddingExport(0, 0.1f), timedEmbeddingExport(1, 2), timedEmbeddingExport(2, 3)};
  const std::vector<int64_t> assignments = {1, 0, 1};
  const std::string path = dir_.path().string() + "/embeddings.json";
  ASSERT_TRUE(exportEmbeddings(embeddings, assignments, path, logger_));
  EXPECT_TRUE(capture_->contains("Exported 3 embeddings to " + path));

  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  // Pins key order and number format, and runs into the second object to cover the separator. The
  // float 0.1 must print as 0.1, not as its longer widened double value, and whole doubles print
  // without a fraction. Any format change must also adjust the length 151.
  EXPECT_EQ(text.str().substr(0, 151),
            "[{\"chunkIndex\":0,\"speakerIndex\":1,\"startFrame\":3,\"endFrame\":9,\"startTime\":0,\"endTime\":1.5,"
            "\"embedding256\":[0.1,0.25],\"rho128\":[0.5,-1],\"cluster\":1},{\"ch");
  auto document = platform::json::parseDocument(text.str());
  ASSERT_TRUE(document);
  const auto chunks = buildPublicChunkEmbeddings(embeddings, assignments, logger_);
  // Sizes are asserted first because the loop uses one index for both lists.
  ASSERT_EQ(document->size(), chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    auto payload = ExportPayload::fromJson((*document)[i]);
    ASSERT_TRUE(payload);
    // Cluster numbers start at 0 and speaker ids at 1, so assignments 1, 0, 1 become S2, S1, S2.
    EXPECT_EQ(chunks[i].speakerId, "S" + std::to_string(payload->cluster + 1));
    EXPECT_EQ(payload->chunkIndex, chunks[i].chunkIndex);
    EXPECT_EQ(payload->embedding256, chunks[i].embedding256);
    EXPECT_EQ(*payload, exportPayloads(embeddings, assignments)[i]);
  }
}

TEST_F(EmbeddingExportTest, MissingAssignmentsAndUnwritablePaths) {
  // With two embeddings and one assignment, the payload list keeps both rows and marks the
  // unmatched one with cluster -1. The public list instead comes back empty and logs the two
  // counts.
  EXPECT_EQ(exportPayloads({timedEmbeddingExport(0, 1), timedEmbeddingExport(1, 1)}, {0})[1].cluster, -1);
  EXPECT_TRUE(buildPublicChunkEmbeddings({timedEmbeddingExport(0, 1), timedEmbeddingExport(1, 1)}, {0}, logger_).empty());
  EXPECT_TRUE(capture_->contains(
      "buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count (1); chunkEmbeddings will be empty"));

  // The parent directory does not exist and the export does not create it, so opening the file
  // fails.
  auto failed = exportEmbeddings({timedEmbeddingExport(0, 1)}, {0}, dir_.path().string() + "/missing/embeddings.json", logger_);
  ASSERT_FALSE(failed);
  // The file system's error reaches the caller as itself.
  const auto* written = std::get_if<ForeignError>(&failed.error().error);
  // get_if gives null when the error holds another alternative, so this must stop the test before
  // the pointer is used.
  ASSERT_NE(written, nullptr) << failed.error().localizedDescription();
  EXPECT_EQ(written->domain, "FileSystem");
  EXPECT_EQ(written->description, dir_.path().string() + "/missing/embeddings.json: No such file or directory");
}

}  // namespace
}  // namespace vantrel
