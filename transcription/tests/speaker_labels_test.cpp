/*
 * Checks how speaker names get onto transcript segments, from choosing one span for one segment up
 * to rewriting the stored transcript. Labelling joins pieces left by an earlier split, splits
 * segments again where the speaker changes between words, and gives each piece the best span's
 * name. The first tests take these steps one at a time in memory. The fixture tests run them all
 * on a file and look at the result, the log and the cases where the old file must stay as it was.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <random>

#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/model/transcript.h"
#include "library/tests/library_test_support.h"
#include "platform/log/log_sinks.h"
#include "transcription/speaker_label_application.h"
#include "transcription/speaker_labels.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

const TranscriptChannelSet kSpeaker = {TranscriptChannel::speaker};

// Makes a segment whose text, start and end follow from its words. `starts` must not be empty and
// must be in time order, since the first and last words set the bounds.
TranscriptSegment worded(std::string id, std::vector<std::pair<double, std::string>> starts, double wordLength,
                         TranscriptChannel channel = TranscriptChannel::speaker) {
  TranscriptSegment segment;
  segment.channel = channel;
  segment.id = std::move(id);
  segment.confidence = 0.8;
  // Puts an empty list into the optional, which the loop then fills.
  segment.words.emplace();
  for (auto& [start, text] : starts) {
    segment.words->push_back({start, start + wordLength, text, std::nullopt});
    segment.text += text;
  }
  segment.startSeconds = segment.words->front().startSeconds;
  segment.endSeconds = segment.words->back().endSeconds;
  return segment;
}

TEST(SpeakerSpanChoice, LargestOverlapThenNearestFirstOnTies) {
  struct Case {
    double start, end;
    std::vector<LabelledSpan> spans;
    std::optional<std::string> who;
  };
  // In the first case A overlaps by 0.5 s and B by 1.5 s. In the second both overlap by 1 s and
  // the first listed wins. From the third on nothing overlaps and the gap decides: 15 s against 4
  // s, then 2 s each, again won by the first. No distance is too great, as the span 79 s away
  // shows.
  const std::vector<Case> cases = {
      {10, 12, {{"A", 9, 10.5}, {"B", 10.5, 13}}, "B"},
      {10, 12, {{"A", 10, 11}, {"B", 11, 12}}, "A"},
      {20, 21, {{"A", 0, 5}, {"B", 25, 30}}, "B"},
      {20, 21, {{"A", 15, 18}, {"B", 23, 25}}, "A"},
      {20, 21, {{"B", 100, 200}}, "B"},
      {20, 21, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(speakerLabel(c.start, c.end, c.spans), c.who) << c.start;
}

TEST(SpeakerSpanChoice, TheIndexedLookupAgreesWithTheRuleOnRandomRuns) {
  // labelSegments goes through an index for large runs; it must pick what the rule picks,
  // ties and touching or zero-length spans included.
  std::mt19937 random(7);
  // Half-second steps make ties and touching ends common, and they are exact in binary, so both
  // ways compare the same numbers. The fixed seed makes a failure repeatable.
  std::uniform_int_distribution<int> tick(0, 60);
  for (int round = 0; round < 200; ++round) {
    std::vector<LabelledSpan> spans;
    const int count = 1 + round % 12;
    for (int i = 0; i < count; ++i) {
      const double a = tick(random) * 0.5;
      const double length = (tick(random) % 4) * 0.5;
      // Each span has its own letter, so picking the wrong one of two tied spans shows.
      spans.push_back({std::string(1, char('A' + i)), a, a + length});
    }
    std::vector<TranscriptSegment> segments;
    for (int i = 0; i < 30; ++i) {
      const double a = tick(random) * 0.5;
      segments.push_back({a, a + (tick(random) % 3) * 0.5, TranscriptChannel::speaker, "x"});
    }
    // Forced, because a round with a single span has fewer than two names and would label nothing.
    const auto labelled = labelSegments(segments, spans, kSpeaker, true);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      ASSERT_EQ(labelled[i].who, speakerLabel(segments[i].startSeconds, segments[i].endSeconds, spans))
          << "round " << round << " segment " << segments[i].startSeconds << "-" << segments[i].endSeconds;
    }
  }
}

TEST(LabelSegments, FewerThanTwoNamesLabelNothingUnlessForced) {
  std::vector<TranscriptSegment> segments = {{0, 1, TranscriptChannel::speaker, "a", "old"},
                                             {1, 2, TranscriptChannel::mic, "b", "me"}};
  const std::vector<LabelledSpan> one = {{"A", 0, 1}, {"A", 1, 2}};
  // Two spans but one distinct name: the segments come back unchanged, old labels included.
  EXPECT_EQ(labelSegments(segments, one, kSpeaker, false), segments);
  auto forced = labelSegments(segments, one, kSpeaker, true);
  EXPECT_EQ(forced[0].who, "A");
  // A channel outside the set keeps its label even when forced.
  EXPECT_EQ(forced[1].who, "me");
  // Forced without any span, the old label is removed.
  EXPECT_FALSE(labelSegments(segments, {}, kSpeaker, true)[0].who);
  // Two names are enough, but no channel is asked for.
  EXPECT_EQ(labelSegments(segments, {{"A", 0, 1}, {"B", 1, 2}}, {}, false), segments);
}

TEST(SplitAtSpeakerChanges, WordsOfTwoSpeakersMakeTwoPiecesOfOneSegment) {
  const std::vector<LabelledSpan> spans = {{"A", 0, 1.0}, {"B", 1.0, 2}};
  TranscriptSegment segment = worded("S1", {{0, "あ"}, {0.4, "い"}, {1.1, "う"}, {1.5, "え"}}, 0.4);
  (*segment.words)[0].confidence = 0.9;
  (*segment.words)[1].confidence = 0.3;
  const auto pieces = splitSegmentsAtSpeakerChanges({segment}, spans, kSpeaker);
  ASSERT_EQ(pieces.size(), 2u);
  // Start, end and confidence of the undivided segment; each piece carries them so that it can be
  // joined again later.
  const SegmentOrigin origin{0, 1.9, 0.8};
  EXPECT_EQ(pieces[0].text, "あい");
  EXPECT_EQ(pieces[1].text, "うえ");
  EXPECT_EQ(pieces[0].startSeconds, 0);
  // A piece ends with its last word at 0.8 s, not at the speaker change at 1.0 s.
  EXPECT_EQ(pieces[0].endSeconds, 0.8);
  EXPECT_EQ(pieces[1].startSeconds, 1.1);
  for (const auto& piece : pieces) {
    EXPECT_EQ(piece.id, "S1");
    EXPECT_EQ(piece.origin, origin);
    // Splitting only divides; labels are given afterwards.
    EXPECT_FALSE(piece.who);
  }
  // The mean of its words' 0.9 and 0.3.
  EXPECT_NEAR(*pieces[0].confidence, 0.6, 1e-12);
  // No word of the second piece has a confidence: it keeps the segment's.
  EXPECT_EQ(pieces[1].confidence, 0.8);
}

TEST(SplitAtSpeakerChanges, ShortGroupsAreAbsorbedAndSomeSegmentsNeverDivide) {
  const std::vector<LabelledSpan> spans = {{"A", 0, 1.0}, {"B", 1.0, 1.2}, {"A", 1.2, 3}};
  // A 0.2 s B run between A words joins the A group before it.
  TranscriptSegment middle = worded("M", {{0.2, "a"}, {0.6, "b"}, {1.0, "c"}, {1.3, "d"}, {1.7, "e"}}, 0.2);
  // Equal to the input, so an absorbed group leaves no origin or other trace of a split.
  EXPECT_EQ(splitSegmentsAtSpeakerChanges({middle}, spans, kSpeaker), std::vector<TranscriptSegment>{middle});
  // A first group under 0.3 s goes in front of the next group and takes its label.
  const std::vector<LabelledSpan> lateA = {{"B", 0, 0.25}, {"A", 0.25, 3}};
  // "x" is the only B word and lasts 0.2 s; the other two lie in A's span.
  TranscriptSegment first = worded("F", {{0.0, "x"}, {0.3, "y"}, {0.9, "z"}}, 0.2);
  EXPECT_EQ(splitSegmentsAtSpeakerChanges({first}, lateA, kSpeaker), std::vector<TranscriptSegment>{first});

  const std::vector<LabelledSpan> two = {{"A", 0, 1}, {"B", 1, 2}};
  TranscriptSegment divisible = worded("D", {{0, "a"}, {0.5, "b"}, {1.1, "c"}, {1.5, "d"}}, 0.4);
  TranscriptSegment withoutID = divisible;
  // Pieces are recognised as belonging together by their shared ID, so a segment without one is
  // not divided.
  withoutID.id.reset();
  TranscriptSegment withoutWords = divisible;
  withoutWords.words = std::vector<TranscriptWord>{};
  TranscriptSegment otherChannel = worded("D", {{0, "a"}, {0.5, "b"}, {1.1, "c"}, {1.5, "d"}}, 0.4,
                                          TranscriptChannel::mic);
  for (const auto& segment : {withoutID, withoutWords, otherChannel}) {
    EXPECT_EQ(splitSegmentsAtSpeakerChanges({segment}, two, kSpeaker).size(), 1u);
  }
  // The same segment with ID, words and a listed channel does divide, so each of those alone was
  // the reason above.
  EXPECT_EQ(splitSegmentsAtSpeakerChanges({divisible}, two, kSpeaker).size(), 2u);
  // Passing from one span to another of the same name is no speaker change.
  EXPECT_EQ(splitSegmentsAtSpeakerChanges({divisible}, {{"A", 0, 1}, {"A", 1, 2}}, kSpeaker).size(), 1u);
}

TEST(CoalesceSplitSegments, PiecesJoinBackWhereverTheyStand) {
  const std::vector<LabelledSpan> two = {{"A", 0, 1}, {"B", 1, 2}};
  TranscriptSegment segment = worded("D", {{0, "a"}, {0.5, "b"}, {1.1, "c"}, {1.5, "d"}}, 0.4);
  auto pieces = splitSegmentsAtSpeakerChanges({segment}, two, kSpeaker);
  ASSERT_EQ(pieces.size(), 2u);
  pieces[0].who = "A";
  // Stands between the two pieces, as happens once a transcript is sorted by time.
  pieces.insert(pieces.begin() + 1, TranscriptSegment{0.9, 1, TranscriptChannel::mic, "between", "me"});
  const auto joined = coalesceSplitSegments(pieces);
  ASSERT_EQ(joined.size(), 2u);
  // Full equality: the origin and the label given to one piece are gone, and the confidence is the
  // original one.
  EXPECT_EQ(joined[0], segment);
  EXPECT_EQ(joined[1].who, "me");
}

class SpeakerLabelApplicationTest : public testing::LibraryFolderTest {
 protected:
  const std::string id = "20260301-090000-wxyz";

  void SetUp() override { std::filesystem::create_directories(recordingFolderURL(id)); }

  void store(std::vector<TranscriptSegment> segments) {
    Transcript transcript;
    transcript.locale = "ja-JP";
    // These two fields have nothing to do with labels; they are set so that a test can see them
    // survive the rewrite.
    transcript.partial = true;
    transcript.startedAtSeconds = 1.5;
    transcript.segments = std::move(segments);
    ASSERT_TRUE(writeTranscriptFile(transcript, id));
  }
  std::string fileText() const { return readText(recordingFileURL(id, "transcript.json")); }
  Transcript stored() const { return readTranscriptFile(id).value(); }

  // Must be declared before `scoped`, which is built from it; members are initialised in the order
  // they are declared.
  std::shared_ptr<platform::log::CaptureSink> log = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{log};
};

TEST_F(SpeakerLabelApplicationTest, LabelsAreWrittenSortedWithTheirSourceAndRelabellingIsIdempotent) {
  const std::vector<LabelledSpan> spans = {{"話者1", 0, 1}, {"話者2", 1, 2}, {"話者1", 5, 9}};
  TranscriptSegment late{6, 7, TranscriptChannel::speaker, "late"};
  TranscriptSegment kept{0.5, 0.6, TranscriptChannel::mic, "mine", "自分"};
  // Stored with the latest segment first, so the sorted order below has to come from the
  // labelling.
  store({late, worded("S", {{0, "a"}, {0.5, "b"}, {1.1, "c"}, {1.5, "d"}}, 0.4), kept});

  EXPECT_EQ(applySpeakerLabelsToTranscript(id, spans, "diarization", kSpeaker), (SpeakerLabelApplyResult{std::nullopt, true}));
  const Transcript first = stored();
  EXPECT_EQ(first.labelSource, "diarization");
  EXPECT_TRUE(first.partial);
  EXPECT_EQ(first.startedAtSeconds, 1.5);
  std::vector<std::string> order;
  for (const auto& s : first.segments) order.push_back(s.text + "/" + s.who.value_or("-"));
  // "abcd" divides at 1 s, and the microphone segment at 0.5 s sorts in between its pieces. Its
  // label stays and is not counted, so the log's assigned=3 means ab, cd and late.
  EXPECT_EQ(order, (std::vector<std::string>{"ab/話者1", "mine/自分", "cd/話者2", "late/話者1"}));
  EXPECT_TRUE(log->contains("apply success: id=" + id + " labelSource=diarization assigned=3"));

  const std::string once = fileText();
  EXPECT_TRUE(applySpeakerLabelsToTranscript(id, spans, "diarization", kSpeaker).applied);
  // The second run starts from a file that is already split. It has to join the pieces first, or
  // origins and confidences would drift with each run.
  EXPECT_EQ(fileText(), once);

  // Spans that no longer divide the segment leave it whole again.
  EXPECT_TRUE(applySpeakerLabelsToTranscript(id, {{"X", 0, 3}, {"Y", 5, 9}}, "captions", kSpeaker).applied);
  const Transcript relabelled = stored();
  // "abcd" lies wholly in X's span, so it is one segment again, beside the microphone one and the
  // late one.
  ASSERT_EQ(relabelled.segments.size(), 3u);
  EXPECT_EQ(relabelled.segments[0].text, "abcd");
  EXPECT_FALSE(relabelled.segments[0].origin);
  EXPECT_EQ(relabelled.segments[0].who, "X");
  EXPECT_EQ(relabelled.labelSource, "captions");
}

TEST_F(SpeakerLabelApplicationTest, PiecesOutsideTheLabelledChannelsAreJoinedAndLoseTheirLabel) {
  store({worded("M", {{0, "a"}, {0.5, "b"}, {1.1, "c"}, {1.5, "d"}}, 0.4, TranscriptChannel::mic),
         TranscriptSegment{3, 4, TranscriptChannel::speaker, "far"}});
  const std::vector<LabelledSpan> spans = {{"A", 0, 1}, {"B", 1, 2}, {"C", 3, 4}};
  ASSERT_TRUE(applySpeakerLabelsToTranscript(id, spans, "diarization", {TranscriptChannel::mic}).applied);
  // Labelling the microphone channel divides its segment in two; the speaker segment makes three.
  ASSERT_EQ(stored().segments.size(), 3u);
  ASSERT_TRUE(applySpeakerLabelsToTranscript(id, spans, "diarization", kSpeaker).applied);
  const Transcript after = stored();
  ASSERT_EQ(after.segments.size(), 2u);
  EXPECT_EQ(after.segments[0].text, "abcd");
  // The pieces had A and B, and a joined segment cannot keep either.
  EXPECT_FALSE(after.segments[0].who);
  EXPECT_EQ(after.segments[1].who, "C");
}

TEST_F(SpeakerLabelApplicationTest, NothingIsWrittenWithoutTwoNamesOrAnyAssignment) {
  store({TranscriptSegment{0, 1, TranscriptChannel::speaker, "a", "old"}});
  const std::string before = fileText();
  const std::vector<LabelledSpan> one = {{"A", 0, 1}, {"A", 2, 3}};
  // Not applied and without an error: having nothing to do is not a failure.
  EXPECT_EQ(applySpeakerLabelsToTranscript(id, one, "diarization", kSpeaker), SpeakerLabelApplyResult{});
  EXPECT_EQ(fileText(), before);
  EXPECT_TRUE(log->contains("apply noop: distinct who < 2 or zero assigned (id=" + id +
                            " labelSource=diarization distinct=1 spans=2 assigned=0)"));
  // Forcing does not help without spans. The file keeps "old", although labelling in memory would
  // have removed it.
  EXPECT_FALSE(applySpeakerLabelsToTranscript(id, {}, "diarization", kSpeaker, true).applied);
  EXPECT_EQ(fileText(), before);

  // Forced, a single name is enough.
  EXPECT_TRUE(applySpeakerLabelsToTranscript(id, one, "diarization", kSpeaker, true).applied);
  EXPECT_EQ(stored().segments[0].who, "A");

  EXPECT_FALSE(applySpeakerLabelsToTranscript("20260301-000000-none", one, "captions", kSpeaker, true).applied);
  EXPECT_TRUE(log->contains("apply noop: transcript missing (id=20260301-000000-none labelSource=captions)"));
}

// Files may grow to only a few bytes while it lives, so that writes fail even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal's default action ends the process. Ignored, it lets the write return an error,
    // which is what the test needs, so this comes before the limit is lowered.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes; an ordinary process could not raise a lowered hard limit again.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Limit and signal handling belong to the whole process, so later tests would suffer if they
  // were not put back.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = nullptr;
};

TEST_F(SpeakerLabelApplicationTest, AFailedWriteReportsFailedAndKeepsTheOldFile) {
  store({TranscriptSegment{0, 2, TranscriptChannel::speaker, "a"}});
  const std::string before = fileText();
  SpeakerLabelApplyResult result;
  {
    // Sixteen bytes are too few for any transcript. The block ends the limit before the results
    // are examined.
    FileSizeLimit limit(16);
    result = applySpeakerLabelsToTranscript(id, {{"A", 0, 1.5}, {"B", 1.5, 2}}, "diarization", kSpeaker);
  }
  EXPECT_EQ(result, (SpeakerLabelApplyResult{"failed", false}));
  EXPECT_EQ(fileText(), before);
  bool logged = false;
  for (const auto& message : log->messages()) logged |= message.starts_with("apply write failed: ");
  EXPECT_TRUE(logged);
  std::size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(recordingFolderURL(id))) {
    // Counts whatever else lies in the folder, such as a partly written temporary file.
    leftovers += entry.path().filename() != "transcript.json";
  }
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace ostrel
