/*
 * Names the far-end speakers of a recording from the captions spooled during its Meet call.
 * labelSpeakersFromMeetCaptions() leads: it clears out old spool files, finds the Meet code in the
 * recording's metadata, reads that code's file and turns each usable line into a span of seconds
 * on the recording's axis. The writer is called once, and only when a span remains; a step that
 * comes up empty logs why and returns a default result.
 */
#include "meetings/meet_caption_speaker_labels.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "library/model/recording_meta.h"
#include "meetings/caption_intake.h"
#include "meetings/telemetry_intake.h"
#include "platform/json/json_limits.h"
#include "platform/json/json_writer.h"
#include "platform/log/logger.h"
#include "platform/text/utf8.h"
#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

constexpr double kTimeShift = 1.2;
constexpr double kWidening = 0.75;
constexpr double kSpoolAgeLimit = 172800;

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("SpeakerLabeling");
  return instance;
}

// Changes ASCII letters alone; the bytes of a multi-byte UTF-8 character lie outside A to Z, so
// あなた passes through whole.
std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Looked up with lowered() names, so entries must be in lower case.
const std::set<std::string>& selfNames() {
  static const std::set<std::string> names{"あなた", "you"};
  return names;
}

std::optional<CaptionLine> decodeLine(std::string_view text) {
  using platform::json::Json;
  const Json json = platform::json::parseValue(text);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto v = json.find("v");
  const auto speaker = json.find("speaker");
  const auto start = json.find("startMs");
  const auto end = json.find("endMs");
  const auto body = json.find("text");
  // A v of 1 passes but 1.0 does not, as the JSON library keeps integers and floats apart.
  if (v == json.end() || !v->is_number_integer() || speaker == json.end() || !speaker->is_string() ||
      start == json.end() || !start->is_number() || end == json.end() || !end->is_number()) {
    return std::nullopt;
  }
  // A missing or null text keeps the line with its default text; another type rejects the whole
  // line.
  if (body != json.end() && !body->is_null() && !body->is_string()) return std::nullopt;
  CaptionLine line;
  line.v = v->get<std::int64_t>();
  line.speaker = speaker->get<std::string>();
  line.startMs = start->get<double>();
  line.endMs = end->get<double>();
  if (body != json.end() && body->is_string()) line.text = body->get<std::string>();
  return line;
}

}  // namespace

std::vector<CaptionLine> readMeetCaptions(const std::string& code) {
  // The code becomes a file name below, so its form is tested first.
  if (!isMeetCodeForm(code)) return {};
  std::ifstream in(meetCaptionsDirectory() / (code + ".jsonl"), std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // Judged over the whole file: one malformed sequence yields no lines at all.
  if (!platform::text::Utf8::isValid(text)) return {};
  std::vector<CaptionLine> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find_first_of("\n\r\v\f", at);
    if (next == std::string::npos) next = text.size();
    const auto piece = platform::text::trimHorizontalWhitespace(std::string_view(text).substr(at, next - at));
    if (!piece.empty()) {
      if (auto line = decodeLine(piece)) lines.push_back(std::move(*line));
    }
    at = next + 1;
  }
  return lines;
}

void pruneMeetCaptionSpool(platform::Date now) {
  std::error_code error;
  std::filesystem::directory_iterator entries(meetCaptionsDirectory(), error);
  if (error) return;
  for (const auto& entry : entries) {
    if (entry.path().extension() != ".jsonl") continue;
    std::error_code timeError;
    const auto written = entry.last_write_time(timeError);
    if (timeError) continue;
    const auto system = std::chrono::file_clock::to_sys(written);
    const platform::Date modified = platform::Date::fromSystemTime(system);
    if (now.unixSeconds() - modified.unixSeconds() > kSpoolAgeLimit) {
      // A failed removal is ignored; the file is still too old at the next call and is tried
      // again.
      std::error_code removeError;
      std::filesystem::remove(entry.path(), removeError);
    }
  }
}

std::optional<std::pair<double, double>> captionLineSpan(const CaptionLine& line, platform::Date recordingStart,
                                                         double duration) {
  const double t0 = recordingStart.unixSeconds();
  // With a recording start at 1000 s, a line from 1010000 to 1012000 ms gives 8.05 to 11.55 s. The
  // result is negative for a line that began before the recording; it is not clamped.
  const double start = line.startMs / 1000 - t0 - kTimeShift - kWidening;
  const double end = line.endMs / 1000 - t0 - kTimeShift + kWidening;
  // Written as a negation so that NaN times are refused too. A duration of 0 or less lifts the
  // upper bound.
  if (!(start < end) || end < 0 || (duration > 0 && start > duration)) return std::nullopt;
  return std::make_pair(start, end);
}

SpeakerLabelApplyResult labelSpeakersFromMeetCaptions(const std::string& recordingID, platform::Date now,
                                                      const SpeakerLabelWriter& writer) {
  // Runs before the read, so a spool past the age limit is gone and gives no labels.
  pruneMeetCaptionSpool(now);
  const auto meta = readRecordingMeta(recordingID);
  if (!meta || !meta->meetMeetingCode || meta->meetMeetingCode->empty()) {
    logger().info("captions noop: meta or meetMeetingCode missing (id=" + recordingID + ")");
    return {};
  }
  const std::string code = *meta->meetMeetingCode;
  const auto lines = readMeetCaptions(code);
  if (lines.empty()) {
    logger().info("captions noop: spool empty (id=" + recordingID + " code=" + code + ")");
    return {};
  }
  std::vector<LabelledSpan> spans;
  for (const auto& line : lines) {
    const std::string speaker = platform::text::trimWhitespace(line.speaker);
    // The user's own lines are left out because the labels go to the speaker channel alone.
    if (speaker.empty() || selfNames().contains(lowered(speaker))) continue;
    if (auto span = captionLineSpan(line, meta->createdAt, meta->duration)) {
      spans.push_back(LabelledSpan{speaker, span->first, span->second});
    }
  }
  if (spans.empty()) {
    logger().info("captions noop: spans empty (id=" + recordingID + ")");
    return {};
  }
  logger().info("captions: passing spans to writer (id=" + recordingID + " spans=" + std::to_string(spans.size()) +
                ")");
  return writer(recordingID, spans, "captions", TranscriptChannelSet{TranscriptChannel::speaker}, false);
}

}  // namespace ostrel
