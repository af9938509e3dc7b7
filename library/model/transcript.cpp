/*
 * Converts transcripts to and from JSON. There are two writers, one building a Json tree and one
 * appending compact text directly, and they must be kept in step: the same members, the same
 * omissions and the same rounding of word values. Reading goes from bytes to a Json document and
 * then through segments to words, with a small reader that remembers type errors so that several
 * members can be read before one check. A segment that fails to decode fails the whole transcript.
 */
#include "library/model/transcript.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

namespace keys = transcript_keys;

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
  // Word times keep 2 decimals and word confidence 3, so 1.23456 seconds is stored as 1.23. A
  // transcript read back may therefore differ slightly from the one in memory.
  members.emplace(keys::kWordStart, roundedHalfAwayFromZero(word.startSeconds, 2));
  members.emplace(keys::kWordEnd, roundedHalfAwayFromZero(word.endSeconds, 2));
  members.emplace(keys::kWordText, word.text);
  if (word.confidence) members.emplace(keys::kWordConfidence, roundedHalfAwayFromZero(*word.confidence, 3));
  return object;
}

// Unlike word values, segment times and confidence are written unrounded. Absent optional members
// are left out instead of being written as null.
Json segmentJson(const TranscriptSegment& segment) {
  Json object(Json::value_t::object);
  auto& members = object.get_ref<Json::object_t&>();
  members.emplace(keys::kStartSeconds, segment.startSeconds);
  members.emplace(keys::kEndSeconds, segment.endSeconds);
  members.emplace(keys::kChannel, transcriptChannelName(segment.channel));
  members.emplace(keys::kText, segment.text);
  if (segment.who) members.emplace(keys::kWho, *segment.who);
  if (segment.confidence) members.emplace(keys::kConfidence, *segment.confidence);
  if (segment.id) members.emplace(keys::kID, *segment.id);
  // A present but empty word list is written as an empty array, which keeps it distinct from no
  // list at all.
  if (segment.words) {
    Json words(Json::value_t::array);
    auto& list = words.get_ref<Json::array_t&>();
    list.reserve(segment.words->size());
    for (const TranscriptWord& word : *segment.words) list.push_back(wordJson(word));
    members.emplace(keys::kWords, std::move(words));
  }
  if (segment.origin) {
    Json origin(Json::value_t::object);
    auto& originMembers = origin.get_ref<Json::object_t&>();
    originMembers.emplace(keys::kStartSeconds, segment.origin->startSeconds);
    originMembers.emplace(keys::kEndSeconds, segment.origin->endSeconds);
    if (segment.origin->confidence) originMembers.emplace(keys::kConfidence, *segment.origin->confidence);
    members.emplace(keys::kOrigin, std::move(origin));
  }
  return object;
}

// Decoding follows the keyed-decoder rules: required members must be there with their
// type; optional members may be missing or null; members nobody names are ignored.
struct Reader {
  // Held by reference, so the Json must outlive the reader and any pointer it returns.
  const Json& object;
  bool ok = true;

  // Null and missing both give nullptr, which lets the optional readers treat them alike and makes
  // the required ones fail on either.
  const Json* member(const char* key) const {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
  }
  double number(const char* key) {
    const Json* value = member(key);
    // The comma operator records the failure and then yields the returned value. An integer passes
    // is_number too: 3 is read as 3.0.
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
    // Points into the document, so the text is copied only where the caller stores it.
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

// On failure `word` may be partly filled; the caller drops it along with its list.
bool decodeWord(const Json& json, TranscriptWord& word) {
  if (!json.is_object()) return false;
  Reader reader{json};
  word.startSeconds = reader.number(keys::kWordStart);
  word.endSeconds = reader.number(keys::kWordEnd);
  if (const std::string* text = reader.string(keys::kWordText)) word.text = *text;
  word.confidence = reader.optionalNumber(keys::kWordConfidence);
  return reader.ok;
}

bool decodeSegment(const Json& json, TranscriptSegment& segment) {
  if (!json.is_object()) return false;
  Reader reader{json};
  segment.startSeconds = reader.number(keys::kStartSeconds);
  segment.endSeconds = reader.number(keys::kEndSeconds);
  const std::string* channel = reader.string(keys::kChannel);
  // Returns at once because the next line dereferences the pointer; other type errors can wait for
  // the check of `ok` at the end.
  if (channel == nullptr) return false;
  auto parsed = transcriptChannelFromName(*channel);
  // A channel name that is not recognised is an error, not a default, and so makes the transcript
  // unreadable.
  if (!parsed) return false;
  segment.channel = *parsed;
  if (const std::string* text = reader.string(keys::kText)) segment.text = *text;
  segment.who = reader.optionalString(keys::kWho);
  segment.confidence = reader.optionalNumber(keys::kConfidence);
  segment.id = reader.optionalString(keys::kID);
  // With the member missing or null, segment.words stays unset, while an empty array sets an empty
  // list.
  if (const Json* words = reader.member(keys::kWords)) {
    if (!words->is_array()) return false;
    std::vector<TranscriptWord> list(words->size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!decodeWord((*words)[i], list[i])) return false;
    }
    segment.words = std::move(list);
  }
  if (const Json* origin = reader.member(keys::kOrigin)) {
    if (!origin->is_object()) return false;
    // The nested object has its own reader and its own flag, so its errors must be checked here;
    // the outer reader never sees them.
    Reader originReader{*origin};
    SegmentOrigin value;
    value.startSeconds = originReader.number(keys::kStartSeconds);
    value.endSeconds = originReader.number(keys::kEndSeconds);
    value.confidence = originReader.optionalNumber(keys::kConfidence);
    if (!originReader.ok) return false;
    segment.origin = value;
  }
  return reader.ok;
}

DecodeResult unreadable(std::string message) { return platform::fail(TranscriptDecodingError{std::move(message)}); }

// Writes members in sorted key order; the first failing number stops the encoding.
class CompactEncoder {
 public:
  // Keeps a reference to the caller's string and buffers nothing, so the caller may append a raw
  // value right after key().
  explicit CompactEncoder(std::string& out) : out_(out) {}

  // One flag serves every nesting level. Opening sets it, so the first member gets no comma;
  // closing clears it, because the closed object is itself a member or element and whatever
  // follows needs a comma.
  void open() { out_.push_back('{'), first_ = true; }
  void close() { out_.push_back('}'), first_ = false; }
  // Nothing is sorted here: the sorted output depends on callers naming members in that order.
  void key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    platform::json::appendString(out_, name);
    out_.push_back(':');
  }
  void number(std::string_view name, double value) {
    key(name);
    // The failure is only noted and later members are still appended, so the text must not be used
    // until ok() has been checked.
    if (!platform::json::appendNumber(out_, value)) ok_ = false;
  }
  void string(std::string_view name, std::string_view value) {
    key(name);
    platform::json::appendString(out_, value);
  }
  // Elements of the array call element() for their commas; key() belongs only inside objects.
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

// The calls follow the order of the key strings, not of the struct's fields, so a new member goes
// where its key sorts. The rounding has to match wordJson.
void encodeWord(CompactEncoder& encoder, const TranscriptWord& word) {
  encoder.element();
  encoder.open();
  if (word.confidence) encoder.number(keys::kWordConfidence, roundedHalfAwayFromZero(*word.confidence, 3));
  encoder.number(keys::kWordEnd, roundedHalfAwayFromZero(word.endSeconds, 2));
  encoder.number(keys::kWordStart, roundedHalfAwayFromZero(word.startSeconds, 2));
  encoder.string(keys::kWordText, word.text);
  encoder.close();
}

// Has to write the same members as segmentJson, with the optional ones slotted into key order.
void encodeSegment(CompactEncoder& encoder, const TranscriptSegment& segment) {
  encoder.element();
  encoder.open();
  encoder.string(keys::kChannel, transcriptChannelName(segment.channel));
  if (segment.confidence) encoder.number(keys::kConfidence, *segment.confidence);
  encoder.number(keys::kEndSeconds, segment.endSeconds);
  if (segment.id) encoder.string(keys::kID, *segment.id);
  if (segment.origin) {
    // key() writes the comma, the name and the colon; open() then starts the nested object as that
    // member's value.
    encoder.key(keys::kOrigin);
    encoder.open();
    if (segment.origin->confidence) encoder.number(keys::kConfidence, *segment.origin->confidence);
    encoder.number(keys::kEndSeconds, segment.origin->endSeconds);
    encoder.number(keys::kStartSeconds, segment.origin->startSeconds);
    encoder.close();
  }
  encoder.number(keys::kStartSeconds, segment.startSeconds);
  encoder.string(keys::kText, segment.text);
  if (segment.who) encoder.string(keys::kWho, *segment.who);
  if (segment.words) {
    encoder.openArray(keys::kWords);
    for (const TranscriptWord& word : *segment.words) encodeWord(encoder, word);
    encoder.closeArray();
  }
  encoder.close();
}

}  // namespace

platform::Result<std::string, TranscriptEncodingError> Transcript::encodedCompact() const {
  std::string out;
  // A rough estimate that only saves reallocations: 100 segments reserve 16,256 bytes, and a
  // longer transcript simply grows the string.
  out.reserve(256 + segments.size() * 160);
  CompactEncoder encoder(out);
  encoder.open();
  if (labelSource) encoder.string(keys::kLabelSource, *labelSource);
  encoder.string(keys::kLocale, locale);
  encoder.key(keys::kPartial);
  // The encoder has no Boolean or integer call, so the value goes straight into the shared string.
  // key() has already cleared the comma flag, so the next member is separated correctly.
  out += partial ? "true" : "false";
  encoder.openArray(keys::kSegments);
  for (const TranscriptSegment& segment : segments) encodeSegment(encoder, segment);
  encoder.closeArray();
  encoder.number(keys::kStartedAtSeconds, startedAtSeconds);
  encoder.key(keys::kVersion);
  out += std::to_string(version);
  encoder.close();
  // One check at the end covers every number, including those in segments and words; on failure
  // the whole text is discarded.
  if (!encoder.ok()) return platform::fail(TranscriptEncodingError{"Invalid number value in JSON write"});
  return out;
}

Json Transcript::toJson() const {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(segments.size());
  for (const TranscriptSegment& segment : segments) list.push_back(segmentJson(segment));
  Json object = {{keys::kVersion, version},
                 {keys::kLocale, locale},
                 {keys::kSegments, std::move(list)},
                 {keys::kPartial, partial},
                 {keys::kStartedAtSeconds, startedAtSeconds}};
  if (labelSource) object[keys::kLabelSource] = *labelSource;
  return object;
}

DecodeResult Transcript::fromJson(const Json& document) {
  if (!document.is_object()) return unreadable("The transcript is not an object.");
  Reader reader{document};
  Transcript transcript;
  // A document without a version, or with null, is taken as version 1.
  transcript.version = 1;
  if (const Json* version = reader.member(keys::kVersion)) {
    if (version->is_number_integer()) {
      transcript.version = version->get<long long>();
    } else if (version->is_number_float() && std::trunc(version->get<double>()) == version->get<double>() &&
               std::abs(version->get<double>()) < 9e15) {
      // A version written as 2.0 is accepted as 2, while 2.5 is refused. The limit of 9e15 lies
      // below 2^53, where doubles still hold each whole number exactly.
      transcript.version = static_cast<long long>(version->get<double>());
    } else {
      return unreadable("\"version\" is not a whole number.");
    }
  }
  const std::string* locale = reader.string(keys::kLocale);
  if (locale == nullptr) return unreadable("\"locale\" is missing or not a text.");
  transcript.locale = *locale;
  const Json* segments = reader.member(keys::kSegments);
  if (segments == nullptr || !segments->is_array()) return unreadable("\"segments\" is missing or not an array.");
  // The elements are created first and then filled in place, which avoids moving each decoded
  // segment. The index in the error message counts from 0.
  transcript.segments.resize(segments->size());
  for (std::size_t i = 0; i < transcript.segments.size(); ++i) {
    if (!decodeSegment((*segments)[i], transcript.segments[i])) {
      return unreadable("Segment " + std::to_string(i) + " does not decode.");
    }
  }
  if (const Json* partial = reader.member(keys::kPartial)) {
    if (!partial->is_boolean()) return unreadable("\"partial\" is not a Boolean.");
    transcript.partial = partial->get<bool>();
  }
  // A missing or null start gives 0. One of the wrong type also gives 0 here, but it clears
  // reader.ok and fails just below.
  transcript.startedAtSeconds = reader.optionalNumber(keys::kStartedAtSeconds).value_or(0);
  transcript.labelSource = reader.optionalString(keys::kLabelSource);
  // Catches type errors in the optional members read just above; the required ones have already
  // returned with messages of their own.
  if (!reader.ok) return unreadable("A member has the wrong type.");
  return transcript;
}

DecodeResult Transcript::decode(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  // A syntax error carries the parser's message in the same error type as a structural one, so
  // callers handle a single kind of failure.
  if (!document) return unreadable(document.error().message);
  return fromJson(*document);
}

}  // namespace ostrel
