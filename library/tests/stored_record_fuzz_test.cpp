/*
 * Feeds the readers of stored records with byte strings that runFuzzCases makes from valid
 * samples. Readers that take bytes are called directly; for the others the bytes are first written
 * under the name the reader looks for. Input that is turned down is a normal outcome. For
 * metadata, journals and breadcrumbs the test goes on to check that whatever was decoded can be
 * encoded again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>

#include "library/model/commit_journals.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "library/model/sidecar_reads.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/json/json_writer.h"
#include "platform/testing/support/fuzz_cases.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::runFuzzCases;
using testing::LibraryFolderTest;

constexpr int kStoredRecordCases = 1500;
// Each of these cases writes a file first.
constexpr int kStoredFileCases = 400;
const std::string kFuzzedID = "20250601-093000-K7Q2";

// The name must exist under stored_records, because a stream that did not open gives an empty
// string here, not an error. Binary mode keeps the bytes as they are.
std::string storedRecordBytes(const char* name) {
  std::ifstream in(stdfs::path(OSTREL_LIBRARY_TEST_DATA) / "stored_records" / name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A record that decodes is one the writer can write again.
template <typename Record>
void expectWritableAgain(const Record& record) {
  // The message after << is evaluated only when the check fails, so error() is not called on a
  // successful result.
  auto written = platform::json::JsonWriter().write(record.toJson());
  EXPECT_TRUE(written) << written.error().message;
}

// The folder must be there before the first case, because std::ofstream creates files but no
// directories.
class StoredRecordFuzz : public LibraryFolderTest {
 protected:
  void SetUp() override {
    ensureStorageDirectories();
    stdfs::create_directories(recordingFolderURL(kFuzzedID));
  }
  // The bytes as the file of that name in the recording's folder.
  static void place(const char* name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a reader opens it. Truncating keeps the tail of a longer earlier case out of a shorter one.
    std::ofstream(recordingFileURL(kFuzzedID, name), std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(StoredRecordFuzz, TheRecordingsMetadataDecodesOrFailsAndWhatDecodesIsWritten) {
  runFuzzCases("meta.json", {storedRecordBytes("meta.json"), R"({"id":"x","title":"t","createdAt":"2025-06-01T09:30:00Z",)"
                                                  R"("duration":1,"status":"recorded"})"},
               kStoredRecordCases, 0x6d657461, [](const std::string& bytes) {
                 auto meta = decodeRecordingMeta(bytes);
                 if (meta) { EXPECT_TRUE(encodeRecordingMeta(*meta)) << bytes.substr(0, 200); }
                 bool repaired = false;
                 auto ofFolder = decodeRecordingMetaOfFolder(bytes, kFuzzedID, &repaired);
                 // Both decoders must agree on which bytes are acceptable. The folder's one
                 // differs in the id: the second sample says "x", yet the result has to carry
                 // kFuzzedID.
                 EXPECT_EQ(ofFolder.has_value(), meta.hasValue());
                 if (ofFolder) { EXPECT_EQ(ofFolder->id, kFuzzedID); }
               });
}

TEST_F(StoredRecordFuzz, CommitJournalsDecodeOrAreNotThere) {
  // The four readers return different record types, so each is wrapped in a closure with a common
  // signature. A journal that is not accepted skips the check and passes.
  struct Reader {
    const char* file;
    std::function<void()> read;
  };
  const Reader readers[] = {
      {"trim.commit.json", [] { if (auto j = readTrimJournal(kFuzzedID)) expectWritableAgain(*j); }},
      {"merge.commit.json", [] { if (auto j = readMergeJournal(kFuzzedID)) expectWritableAgain(*j); }},
      {"transcode.commit.json", [] { if (auto j = readTranscodeJournal(kFuzzedID)) expectWritableAgain(*j); }},
      {"postmerge.commit.json", [] { if (auto j = readPostMergeJournal(kFuzzedID)) expectWritableAgain(*j); }},
  };
  // Counting up gives each journal its own seed.
  std::uint32_t seed = 0x6a726e6c;
  for (const Reader& reader : readers) {
    runFuzzCases(reader.file, {storedRecordBytes(reader.file)}, kStoredFileCases, seed++, [&](const std::string& bytes) {
      place(reader.file, bytes);
      reader.read();
    });
  }
}

TEST_F(StoredRecordFuzz, TheBreadcrumbReadsOrIsNone) {
  RecordingBreadcrumb breadcrumb;
  breadcrumb.phase = "recording";
  breadcrumb.recordingID = kFuzzedID;
  // The times run forward: the last update is 600 seconds after the start, and the report below is
  // made 200 seconds after that.
  breadcrumb.recordingStartedAt = platform::Date::fromUnixSeconds(1748770200);
  breadcrumb.updatedAt = platform::Date::fromUnixSeconds(1748770800);
  breadcrumb.appVersion = "1.2.3";
  breadcrumb.pid = 4242;
  const auto sample = encodeRecordingBreadcrumb(breadcrumb);
  ASSERT_TRUE(sample);
  // The breadcrumb lies in the base folder and not in a recording's, so place cannot write it and
  // the store's own url is used.
  const RecordingBreadcrumbStore store{appBaseDirectory() / kRecordingBreadcrumbFile};
  runFuzzCases("recording-breadcrumb.json", {*sample}, kStoredFileCases, 0x62726364, [&](const std::string& bytes) {
    std::ofstream(store.url, std::ios::binary | std::ios::trunc) << bytes;
    const auto read = store.read();
    // Bytes that give no breadcrumb end the case here, since the checks below need a value.
    if (!read) return;
    EXPECT_TRUE(encodeRecordingBreadcrumb(*read));
    // The launch's report of what the breadcrumb says is made without fault.
    (void)interruptedRecordingReport(read, "recovered", platform::Date::fromUnixSeconds(1748771000), "1.2.4");
  });
}

TEST_F(StoredRecordFuzz, TheTranscriptHeaderAndTheSummaryTextReadOrAreNone) {
  runFuzzCases("transcript.json header",
               {R"({"version":1,"locale":"ja-JP","segments":[{"start":0,"end":1,"text":"はい"}],"partial":false,)"
                R"("startedAtSeconds":0})"},
               kStoredFileCases, 0x74686472, [](const std::string& bytes) {
                 // The reader takes an id and opens the file itself, so the bytes must be on disk
                 // first. The result is dropped: a case passes when the call returns, with a
                 // header or without.
                 place(recording_files::kTranscript, bytes);
                 (void)readTranscriptHeader(kFuzzedID);
               });
  runFuzzCases("summary.json text", {R"({"markdown":"# 要約\n- 決定事項","title":"定例"})"}, kStoredFileCases, 0x736d7279,
               [](const std::string& bytes) {
                 place(recording_files::kSummary, bytes);
                 (void)RecordingSummary::load(kFuzzedID);
               });
}

}  // namespace
}  // namespace ostrel
