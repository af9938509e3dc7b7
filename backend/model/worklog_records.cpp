/*
 * Converts worklog plans, registration results and recordings between JSON and their C++ types,
 * and derives fingerprints and covered minutes from time slices. Decoding passes from
 * parseObject() through small member readers, each returning a value or a DecodingError; the first
 * error ends the decoding, so no partial result comes out. Encoding builds ordered JSON, whose
 * keys stay in the order of assignment. The name tables for kinds and statuses serve both
 * directions.
 */
#include "backend/model/worklog_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/crypto/sha256.h"
#include "platform/json/json_dates.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;
using platform::json::OrderedJson;

template <typename T>
using Decoded = platform::Result<T, DecodingError>;

DecodingError error(std::string message) { return DecodingError{std::move(message)}; }

// Evaluates expr once, then either returns its error from the enclosing function or declares var
// with the value moved out. It expands to several statements and also declares var_result, so it
// cannot be the body of an unbraced if, and var must be new in its scope.
#define WORKLOG_TRY(var, expr)                              \
  auto var##_result = (expr);                               \
  if (!var##_result) return platform::fail(var##_result.error()); \
  auto var = std::move(*var##_result)

// A missing key and a null give the same error, a value of another type a different one. The
// result points into the JSON passed in, which must outlive it.
Decoded<const Json*> requiredArray(const Json& object, const std::string& key) {
  const Json* value = ObjectReader(object).member(key);
  if (value == nullptr || value->is_null()) return platform::fail(error("No value associated with key \"" + key + "\"."));
  if (!value->is_array()) return platform::fail(error("Expected an array for key \"" + key + "\"."));
  return value;
}

// Missing and null read as nothing.
Decoded<const Json*> optionalArray(const Json& object, const std::string& key) {
  const Json* value = ObjectReader(object).member(key);
  // A successful result that holds a null pointer, as distinct from an error. strings() and each()
  // read it as an empty list; materialsFromJson() tests for it.
  if (value == nullptr || value->is_null()) return static_cast<const Json*>(nullptr);
  if (!value->is_array()) return platform::fail(error("Expected an array for key \"" + key + "\"."));
  return value;
}

Decoded<platform::Date> dateMember(const Json& object, const std::string& key) {
  auto text = ObjectReader(object).string(key);
  if (!text) return platform::fail(text.error());
  return WorklogJSON::decodeDate(*text);
}

// One element that is not a string fails the whole list.
Decoded<std::vector<std::string>> strings(const Json* array) {
  std::vector<std::string> out;
  if (array == nullptr) return out;
  for (const Json& value : *array) {
    if (!value.is_string()) return platform::fail(error("Expected a string in an array."));
    out.push_back(value.get<std::string>());
  }
  return out;
}

// Decodes the elements in order and stops at the first failure. T occurs in no parameter, so
// callers have to name it.
template <typename T, typename Fn>
Decoded<std::vector<T>> each(const Json* array, Fn decode) {
  std::vector<T> out;
  if (array == nullptr) return out;
  for (const Json& value : *array) {
    // Checked before decode() runs, so the element decoders can rely on having an object.
    if (!value.is_object()) return platform::fail(error("Expected an object in an array."));
    auto decoded = decode(value);
    if (!decoded) return platform::fail(decoded.error());
    out.push_back(std::move(*decoded));
  }
  return out;
}

// The match is exact, including case, and an unknown name is an error rather than a default. One
// item with an unlisted kind therefore fails the whole plan.
template <typename E, std::size_t N>
Decoded<E> enumMember(const Json& object, const std::string& key, const std::pair<const char*, E> (&table)[N]) {
  auto text = ObjectReader(object).string(key);
  if (!text) return platform::fail(text.error());
  for (const auto& [name, value] : table)
    if (*text == name) return value;
  return platform::fail(error("Cannot initialize from invalid value \"" + *text + "\" for key \"" + key + "\"."));
}

// Read by enumMember() and written by worklogKindName(), so a new kind needs a row here to work in
// both directions.
const std::pair<const char*, WorklogItem::Kind> kKinds[] = {
    {"work", WorklogItem::Kind::work}, {"meeting", WorklogItem::Kind::meeting}, {"overlay", WorklogItem::Kind::overlay}};
const std::pair<const char*, WorklogItem::Status> kStatuses[] = {{"new", WorklogItem::Status::newItem},
                                                                 {"registered", WorklogItem::Status::registered},
                                                                 {"changed", WorklogItem::Status::changed},
                                                                 {"orphan", WorklogItem::Status::orphan}};
// Used for reading only. WorklogPlan::toJson() spells these names itself, so the two places must
// agree.
const std::pair<const char*, WorklogMaterialDay::State> kStates[] = {{"present", WorklogMaterialDay::State::present},
                                                                     {"missing", WorklogMaterialDay::State::missing},
                                                                     {"unreadable", WorklogMaterialDay::State::unreadable}};

Decoded<WorklogItem::Slice> sliceFromJson(const Json& json) {
  WORKLOG_TRY(start, dateMember(json, "start"));
  WORKLOG_TRY(end, dateMember(json, "end"));
  WORKLOG_TRY(title, ObjectReader(json).string("title"));
  return WorklogItem::Slice{start, end, std::move(title)};
}

// With several bad members, the first in this reading order is the one reported.
Decoded<WorklogItem> itemFromJson(const Json& json) {
  ObjectReader reader(json);
  WorklogItem item;
  WORKLOG_TRY(key, reader.string("key"));
  WORKLOG_TRY(date, reader.string("date"));
  WORKLOG_TRY(kind, enumMember(json, "kind", kKinds));
  WORKLOG_TRY(label, reader.string("label"));
  WORKLOG_TRY(status, enumMember(json, "status", kStatuses));
  WORKLOG_TRY(minutes, reader.integer("minutes"));
  // The slices must be present, though they may be empty; the calendar below may be missing or
  // null and is then empty.
  WORKLOG_TRY(sliceArray, requiredArray(json, "slices"));
  WORKLOG_TRY(slices, each<WorklogItem::Slice>(sliceArray, sliceFromJson));
  WORKLOG_TRY(calendarArray, optionalArray(json, "calendar"));
  WORKLOG_TRY(calendar, each<WorklogItem::Slice>(calendarArray, sliceFromJson));
  item.key = std::move(key);
  item.date = std::move(date);
  item.kind = kind;
  item.label = std::move(label);
  item.status = status;
  item.minutes = minutes;
  item.slices = std::move(slices);
  item.calendar = std::move(calendar);
  return item;
}

Decoded<WorklogMaterialDay> materialFromJson(const Json& json) {
  WORKLOG_TRY(date, ObjectReader(json).string("date"));
  WORKLOG_TRY(state, enumMember(json, "state", kStates));
  return WorklogMaterialDay{std::move(date), state};
}

Decoded<std::optional<std::vector<WorklogMaterialDay>>> materialsFromJson(const Json& json) {
  WORKLOG_TRY(array, optionalArray(json, "materials"));
  // A missing list stays distinct from an empty one: the first gives no value, the second an empty
  // vector. WorklogPlan::toJson() leaves the key out only for the first, so the difference
  // survives a round trip.
  if (array == nullptr) return std::optional<std::vector<WorklogMaterialDay>>();
  WORKLOG_TRY(days, each<WorklogMaterialDay>(array, materialFromJson));
  return std::optional<std::vector<WorklogMaterialDay>>(std::move(days));
}

Decoded<WorklogRegisterResult::Failure> failureFromJson(const Json& json) {
  using Problem = WorklogRegisterResult::Failure::Problem;
  WORKLOG_TRY(key, ObjectReader(json).string("key"));
  WORKLOG_TRY(reason, ObjectReader(json).string("reason"));
  // Unlike the enum tables, this accepts any text: a reason other than "gone" or "partial" counts
  // as notWritten. A missing reason has already failed above.
  Problem problem = reason == "gone" ? Problem::planChanged : reason == "partial" ? Problem::partlyWritten
                                                                                   : Problem::notWritten;
  return WorklogRegisterResult::Failure{std::move(key), problem};
}

// The document is returned by value. Callers must keep it alive while they use the array pointers
// taken from it.
Decoded<Json> parseObject(std::string_view body) {
  auto json = platform::json::parseDocument(body);
  if (!json) return platform::fail(json.error());
  if (!json->is_object()) return platform::fail(error("Expected to decode a dictionary but found an array instead."));
  return std::move(*json);
}

OrderedJson sliceToJson(const WorklogItem::Slice& slice) {
  OrderedJson json = OrderedJson::object();
  json["start"] = WorklogJSON::encodeDate(slice.start);
  json["end"] = WorklogJSON::encodeDate(slice.end);
  json["title"] = slice.title;
  return json;
}

}  // namespace

const char* worklogKindName(WorklogItem::Kind kind) {
  for (const auto& [name, value] : kKinds)
    if (value == kind) return name;
  // Reached only by a value that has no row in the table.
  return "work";
}

const char* worklogStatusName(WorklogItem::Status status) {
  for (const auto& [name, value] : kStatuses)
    if (value == status) return name;
  return "new";
}

// Hashes start, end and title joined by bars and keeps the first 8 bytes of the digest as hex
// text. Times are cut to whole seconds: a slice from 100.7 to 160.2 titled "A" hashes "100|160|A",
// the same as one from 100 to 160.
std::string WorklogItem::Slice::fingerprint() const {
  auto wholeSeconds = [](platform::Date date) {
    // The integer cast matters, since to_string() on a double would add decimals and change the
    // hashed text.
    return std::to_string(static_cast<long long>(std::trunc(date.unixSeconds())));
  };
  auto digest = platform::crypto::Sha256::digest(wholeSeconds(start) + "|" + wholeSeconds(end) + "|" + title);
  return platform::crypto::hexText(digest.data(), 8);
}

// Sorted, so the result does not depend on the order of the calendar slices. Equal slices keep one
// fingerprint each.
std::vector<std::string> WorklogItem::calendarFingerprints() const {
  std::vector<std::string> prints;
  for (const Slice& slice : calendar) prints.push_back(slice.fingerprint());
  std::sort(prints.begin(), prints.end());
  return prints;
}

// Measures the union of the slices, counting overlaps once. Slices of 0 to 600, 300 to 900 and
// 1200 to 1290 seconds add 600, 300 and 90, which makes 990 seconds and returns 16.
long long WorklogItem::coveredMinutes(const std::vector<Slice>& slices) {
  // The sweep below needs ascending starts; sorting a copy leaves the caller's order alone.
  std::vector<Slice> sorted = slices;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Slice& a, const Slice& b) { return a.start < b.start; });
  // Below any start, so the first slice counts from its own start, even one before 1970.
  double cursor = -std::numeric_limits<double>::infinity();
  double total = 0;
  for (const Slice& slice : sorted) {
    double start = slice.start.unixSeconds();
    double end = slice.end.unixSeconds();
    double from = cursor >= start ? cursor : start;
    // Adds nothing for a slice that lies inside the time already covered or whose end is not after
    // its start.
    if (end > from) total += end - from;
    // The cursor moves only forward. After 0 to 600, a slice of 60 to 120 leaves it at 600, so a
    // following 300 to 660 adds just 60.
    if (end >= cursor) cursor = end;
  }
  // Rounded down once, on the total: separate slices of 30 and 45 seconds make 75 seconds and
  // count as one minute, though each alone would give zero.
  return static_cast<long long>(std::trunc(total / 60.0));
}

OrderedJson WorklogRecording::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["id"] = id;
  json["title"] = title;
  json["start"] = WorklogJSON::encodeDate(start);
  json["end"] = WorklogJSON::encodeDate(end);
  return json;
}

platform::Result<WorklogRecording, DecodingError> WorklogRecording::fromJson(const Json& json) {
  // This can be called directly with any JSON value, so it checks the type that each() checks for
  // the array elements.
  if (!json.is_object()) return platform::fail(error("Expected an object."));
  WORKLOG_TRY(id, ObjectReader(json).string("id"));
  WORKLOG_TRY(title, ObjectReader(json).string("title"));
  WORKLOG_TRY(start, dateMember(json, "start"));
  WORKLOG_TRY(end, dateMember(json, "end"));
  return WorklogRecording{std::move(id), std::move(title), start, end};
}

OrderedJson WorklogPlan::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["week"] = week;
  OrderedJson itemArray = OrderedJson::array();
  for (const WorklogItem& item : items) {
    OrderedJson entry = OrderedJson::object();
    entry["key"] = item.key;
    entry["date"] = item.date;
    entry["kind"] = worklogKindName(item.kind);
    entry["label"] = item.label;
    entry["status"] = worklogStatusName(item.status);
    entry["minutes"] = item.minutes;
    // Created even when there are no slices, because itemFromJson() fails on an item without this
    // key.
    entry["slices"] = OrderedJson::array();
    for (const auto& slice : item.slices) entry["slices"].push_back(sliceToJson(slice));
    entry["calendar"] = OrderedJson::array();
    for (const auto& slice : item.calendar) entry["calendar"].push_back(sliceToJson(slice));
    itemArray.push_back(std::move(entry));
  }
  json["items"] = std::move(itemArray);
  if (materials) {
    OrderedJson days = OrderedJson::array();
    for (const auto& day : *materials) {
      OrderedJson entry = OrderedJson::object();
      entry["date"] = day.date;
      const char* state = day.state == WorklogMaterialDay::State::present ? "present"
                          : day.state == WorklogMaterialDay::State::missing ? "missing"
                                                                            : "unreadable";
      entry["state"] = state;
      days.push_back(std::move(entry));
    }
    json["materials"] = std::move(days);
  }
  json["cleanup"] = cleanup;
  return json;
}

namespace WorklogJSON {

std::string encodeDate(platform::Date date) { return platform::json::iso8601(date); }

platform::Result<platform::Date, DecodingError> decodeDate(std::string_view text) {
  // Fractional seconds are allowed here, so times with and without them can be read.
  if (auto date = platform::json::parseIso8601(text, /*allowFractionalSeconds=*/true)) return *date;
  return platform::fail(error("not ISO 8601: " + std::string(text)));
}

// Keys are left unsorted, so the text follows the order in which toJson() assigned them. An
// encoding failure goes back to the caller.
platform::Result<std::string, platform::json::EncodingError> encode(const OrderedJson& body) {
  return platform::json::JsonWriter({.sortKeys = false, .pretty = false, .escapeSlash = true}).write(body);
}

platform::Result<WorklogPlan, DecodingError> planFromJson(const Json& json) {
  // Needed for callers that pass their own JSON; a body that comes through decodePlan() has
  // already been checked by parseObject().
  if (!json.is_object()) return platform::fail(error("Expected an object."));
  WorklogPlan plan;
  WORKLOG_TRY(week, ObjectReader(json).string("week"));
  WORKLOG_TRY(itemArray, requiredArray(json, "items"));
  WORKLOG_TRY(items, each<WorklogItem>(itemArray, itemFromJson));
  WORKLOG_TRY(materials, materialsFromJson(json));
  // A plan without a cleanup list is valid and reads as an empty one.
  WORKLOG_TRY(cleanupArray, optionalArray(json, "cleanup"));
  WORKLOG_TRY(cleanup, strings(cleanupArray));
  plan.week = std::move(week);
  plan.items = std::move(items);
  plan.materials = std::move(materials);
  plan.cleanup = std::move(cleanup);
  return plan;
}

platform::Result<WorklogPlan, DecodingError> decodePlan(std::string_view body) {
  WORKLOG_TRY(json, parseObject(body));
  return planFromJson(json);
}

platform::Result<WorklogRegisterResult, DecodingError> decodeRegisterResult(std::string_view body) {
  // This local owns the document into which the array pointers below point, so it has to stay in
  // place until they have been decoded.
  WORKLOG_TRY(json, parseObject(body));
  WorklogRegisterResult result;
  WORKLOG_TRY(week, ObjectReader(json).string("week"));
  WORKLOG_TRY(itemArray, requiredArray(json, "items"));
  WORKLOG_TRY(items, each<WorklogItem>(itemArray, itemFromJson));
  WORKLOG_TRY(materials, materialsFromJson(json));
  // Required, unlike materials and cleanup: an answer without this list is an error and is not
  // taken to mean that nothing failed. An empty array is accepted.
  WORKLOG_TRY(failedArray, requiredArray(json, "failed"));
  WORKLOG_TRY(failed, each<WorklogRegisterResult::Failure>(failedArray, failureFromJson));
  WORKLOG_TRY(cleanupArray, optionalArray(json, "cleanup"));
  WORKLOG_TRY(cleanup, strings(cleanupArray));
  result.week = std::move(week);
  result.items = std::move(items);
  result.materials = std::move(materials);
  result.failed = std::move(failed);
  result.cleanup = std::move(cleanup);
  return result;
}

}  // namespace WorklogJSON
}  // namespace ostrel
