#include "library/model/transcript.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

using platform::json::Json;

double roundedHalfAwayFromZero(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // Past 2^53 a double has no fraction left to round, and scaling it could overflow.
  if (!(std::fabs(x) * scale < 9007199254740992.0)) return x;
  return std::round(x * scale) / scale;
}

namespace {

using DecodeResult = platform::Result<Transcript, TranscriptDecodingError>;

// Members are emplaced one by one: nlohmann's initializer lists copy every value.
Json wordJson(const TranscriptWord& word) {
  Json object(Json::value_t::object);
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace("s", roundedHalfAwayFromZero(word.startSeconds, 2));
  members.emplace("e", roundedHalfAwayFromZero(word.endSeconds, 2));
  members.emplace("t", word.text);
  if (word.confidence) members.emplace("c", roundedHalfAwayFromZero(*word.confidence, 3));
  return object;
}

Json segmentJson(const TranscriptSegment& segment) {
  Json object(Json::value_t::object);
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace("startSeconds", segment.startSeconds);
  members.emplace("endSeconds", segment.endSeconds);
  members.emplace("channel", transcriptChannelName(segment.channel));
  members.emplace("text", segment.text);
  if (segment.who) members.emplace("who", *segment.who);
  if (segment.confidence) members.emplace("confidence", *segment.confidence);
  if (segment.id) members.emplace("id", *segment.id);
  if (segment.words) {
    Json words(Json::value_t::array);
    auto& list = words.get_ref<Json::array_t&>();
    list.reserve(segment.words->size());
    for (const TranscriptWord& word : *segment.words) list.push_back(wordJson(word));
    members.emplace("words", std::move(words));
  }
  if (segment.origin) {
    Json origin(Json::value_t::object);
    auto& originMembers = origin.get_ref<Json::object_t&>();
    originMembers.emplace("startSeconds", segment.origin->startSeconds);
    originMembers.emplace("endSeconds", segment.origin->endSeconds);
    if (segment.origin->confidence) originMembers.emplace("confidence", *segment.origin->confidence);
    members.emplace("origin", std::move(origin));
  }
  return object;
}

// Decoding follows the keyed-decoder rules: required members must be there with their
// type; optional members may be missing or null; members nobody names are ignored.
struct Reader {
  const Json& object;
  bool ok = true;

  const Json* member(const char* key) const {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
  }
  double number(const char* key) {
    const Json* value = member(key);
    if (value == nullptr || !value->is_number()) return fail(), 0.0;
    return value->get<double>();
  }
  std::optional<double> optionalNumber(const char* key) {
    const Json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) return fail(), std::nullopt;
    return value->get<double>();
  }
  const std::string* string(const char* key) {
    const Json* value = member(key);
    if (value == nullptr || !value->is_string()) return fail(), nullptr;
    return &value->get_ref<const std::string&>();
  }
  std::optional<std::string> optionalString(const char* key) {
    const Json* value = member(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return fail(), std::nullopt;
    return value->get<std::string>();
  }
  void fail() { ok = false; }
};

bool decodeWord(const Json& json, TranscriptWord& word) {
  if (!json.is_object()) return false;
  Reader reader{json};
  word.startSeconds = reader.number("s");
  word.endSeconds = reader.number("e");
  if (const std::string* text = reader.string("t")) word.text = *text;
  word.confidence = reader.optionalNumber("c");
  return reader.ok;
}

bool decodeSegment(const Json& json, TranscriptSegment& segment) {
  if (!json.is_object()) return false;
  Reader reader{json};
  segment.startSeconds = reader.number("startSeconds");
  segment.endSeconds = reader.number("endSeconds");
  const std::string* channel = reader.string("channel");
  if (channel == nullptr) return false;
  auto parsed = transcriptChannelFromName(*channel);
  if (!parsed) return false;
  segment.channel = *parsed;
  if (const std::string* text = reader.string("text")) segment.text = *text;
  segment.who = reader.optionalString("who");
  segment.confidence = reader.optionalNumber("confidence");
  segment.id = reader.optionalString("id");
  if (const Json* words = reader.member("words")) {
    if (!words->is_array()) return false;
    std::vector<TranscriptWord> list(words->size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!decodeWord((*words)[i], list[i])) return false;
    }
    segment.words = std::move(list);
  }
  if (const Json* origin = reader.member("origin")) {
    if (!origin->is_object()) return false;
    Reader originReader{*origin};
    SegmentOrigin value;
    value.startSeconds = originReader.number("startSeconds");
    value.endSeconds = originReader.number("endSeconds");
    value.confidence = originReader.optionalNumber("confidence");
    if (!originReader.ok) return false;
    segment.origin = value;
  }
  return reader.ok;
}

DecodeResult unreadable(std::string message) { return platform::fail(TranscriptDecodingError{std::move(message)}); }

// Writes members in sorted key order; the first failing number stops the encoding.
class CompactEncoder {
 public:
  explicit CompactEncoder(std::string& out) : out_(out) {}

  void open() { out_.push_back('{'), first_ = true; }
  void close() { out_.push_back('}'), first_ = false; }
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    platform::json::appendString(out_, name);
    out_.push_back(':');
  }
  void number(std::string_view name, double value) {
    key(name);
    if (!platform::json::appendNumber(out_, value)) ok_ = false;
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    platform::json::appendString(out_, value);
  }
  void openArray(std::string_view name) {
    key(name);
    out_.push_back('[');
    first_ = true;
  }
  void closeArray() {
    out_.push_back(']');
    first_ = false;
  }
  // Before an element of an array.
  void element() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};

void encodeWord(CompactEncoder& encoder, const TranscriptWord& word) {
  encoder.element();
  encoder.open();
  if (word.confidence) encoder.number("c", roundedHalfAwayFromZero(*word.confidence, 3));
  encoder.number("e", roundedHalfAwayFromZero(word.endSeconds, 2));
  encoder.number("s", roundedHalfAwayFromZero(word.startSeconds, 2));
  encoder.string("t", word.text);
  encoder.close();
}

void encodeSegment(CompactEncoder& encoder, const TranscriptSegment& segment) {
  encoder.element();
  encoder.open();
  encoder.string("channel", transcriptChannelName(segment.channel));
  if (segment.confidence) encoder.number("confidence", *segment.confidence);
  encoder.number("endSeconds", segment.endSeconds);
  if (segment.id) encoder.string("id", *segment.id);
  if (segment.origin) {
    encoder.key("origin");
    encoder.open();
    if (segment.origin->confidence) encoder.number("confidence", *segment.origin->confidence);
    encoder.number("endSeconds", segment.origin->endSeconds);
    encoder.number("startSeconds", segment.origin->startSeconds);
    encoder.close();
  }
  encoder.number("startSeconds", segment.startSeconds);
  encoder.string("text", segment.text);
  if (segment.who) encoder.string("who", *segment.who);
  if (segment.words) {
    encoder.openArray("words");
    for (const TranscriptWord& word : *segment.words) encodeWord(encoder, word);
    encoder.closeArray();
  }
  encoder.close();
}

}  // namespace

platform::Result<std::string, TranscriptEncodingError> Transcript::encodedCompact() const {
  std::string out;
  out.reserve(256 + segments.size() * 160);
  CompactEncoder encoder(out);
  encoder.open();
  if (labelSource) encoder.string("labelSource", *labelSource);
  encoder.string("locale", locale);
  encoder.key("partial");
  out += partial ? "true" : "false";
  encoder.openArray("segments");
  for (const TranscriptSegment& segment : segments) encodeSegment(encoder, segment);
  encoder.closeArray();
  encoder.number("startedAtSeconds", startedAtSeconds);
  encoder.key("version");
  out += std::to_string(version);
  encoder.close();
  if (!encoder.ok()) return platform::fail(TranscriptEncodingError{"Invalid number value in JSON write"});
  return out;
}

Json Transcript::toJson() const {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(segments.size());
  for (const TranscriptSegment& segment : segments) list.push_back(segmentJson(segment));
  Json object = {{"version", version},
                 {"locale", locale},
                 {"segments", std::move(list)},
                 {"partial", partial},
                 {"startedAtSeconds", startedAtSeconds}};
  if (labelSource) object["labelSource"] = *labelSource;
  return object;
}

DecodeResult Transcript::fromJson(const Json& document) {
  if (!document.is_object()) return unreadable("The transcript is not an object.");
  Reader reader{document};
  Transcript transcript;
  transcript.version = 1;
  if (const Json* version = reader.member("version")) {
    if (version->is_number_integer()) {
      transcript.version = version->get<long long>();
    } else if (version->is_number_float() && std::trunc(version->get<double>()) == version->get<double>() &&
               std::abs(version->get<double>()) < 9e15) {
      transcript.version = static_cast<long long>(version->get<double>());
    } else {
      return unreadable("\"version\" is not a whole number.");
    }
  }
  const std::string* locale = reader.string("locale");
  if (locale == nullptr) return unreadable("\"locale\" is missing or not a text.");
  transcript.locale = *locale;
  const Json* segments = reader.member("segments");
  if (segments == nullptr || !segments->is_array()) return unreadable("\"segments\" is missing or not an array.");
  transcript.segments.resize(segments->size());
  for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
    if (!decodeSegment((*segments)[i], transcript.segments[i])) {
      return unreadable("Segment " + std::to_string(i) + " does not decode.");
    }
  }
  if (const Json* partial = reader.member("partial")) {
    if (!partial->is_boolean()) return unreadable("\"partial\" is not a Boolean.");
    transcript.partial = partial->get<bool>();
  }
  transcript.startedAtSeconds = reader.optionalNumber("startedAtSeconds").value_or(0);
  transcript.labelSource = reader.optionalString("labelSource");
  if (!reader.ok) return unreadable("A member has the wrong type.");
  return transcript;
}

DecodeResult Transcript::decode(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  if (!document) return unreadable(document.error().message);
  return fromJson(*document);
}

}  // namespace ostrel
