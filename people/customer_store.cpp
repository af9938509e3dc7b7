/*
 * Keeps the customer roster in memory and mirrors it to a JSON file. The constructor loads the
 * file whole or starts empty, and each change copies the list, edits the copy, hands it to
 * setCustomers and then calls write, which saves the entire roster. Names are compared by match
 * key, so a customer is found under its name or any alias. When an existing file could not be
 * loaded, a flag makes the next write move that file aside before a new one takes its place.
 */
#include "people/customer_store.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <system_error>

#include "backend/summary_model.h"
#include "library/model/counterparty_key.h"
#include "library/model/json_file.h"
#include "library/model/recording_id.h"
#include "platform/crypto/random.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_dates.h"
#include "platform/log/logger.h"
#include "platform/qt/observable.h"

namespace ostrel {

namespace stdfs = std::filesystem;
using platform::json::Json;
using platform::json::DecodingError;

namespace {

// Created on first use, so it does not depend on the order in which global objects are
// initialised.
const platform::log::Logger& customerLog() {
  static const platform::log::Logger logger("CustomerStore");
  return logger;
}

// 8-4-4-4-12 hexadecimal digits of either case, given back in upper case.
std::optional<std::string> canonicalUUID(const std::string& text) {
  // With the length fixed at 36, checking the four dash positions and requiring hexadecimal digits
  // elsewhere settles the whole form.
  if (text.size() != 36) return std::nullopt;
  std::string upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The character functions are defined only for unsigned char values, and a plain char from the
    // file may be negative.
    const unsigned char c = static_cast<unsigned char>(upper[i]);
    if (dash ? c != '-' : !std::isxdigit(c)) return std::nullopt;
    // One spelling per id matters because ids are compared with plain equality; a dash passes
    // through unchanged.
    upper[i] = static_cast<char>(std::toupper(c));
  }
  return upper;
}

// These member names and the date form must agree with customerFromJson, which requires all five.
Json toJson(const Customer& customer) {
  return Json{{"aliases", customer.aliases},
              {"createdAt", platform::json::iso8601(customer.createdAt)},
              {"id", customer.id},
              {"lastUsedAt", platform::json::iso8601(customer.lastUsedAt)},
              {"name", customer.name}};
}

Json rosterJson(const std::vector<Customer>& customers) {
  Json array = Json::array();
  for (const Customer& customer : customers) array.push_back(toJson(customer));
  return array;
}

// `index` is the zero-based place in the list and serves only the error texts.
platform::Result<Customer, DecodingError> customerFromJson(const Json& object, std::size_t index) {
  if (!object.is_object()) return platform::fail(DecodingError{"customer " + std::to_string(index) + " is not an object"});
  const platform::json::ObjectReader reader(object, "customer " + std::to_string(index));
  Customer customer;
  auto id = reader.string("id");
  if (!id) return platform::fail(id.error());
  auto uuid = canonicalUUID(*id);
  if (!uuid) return platform::fail(DecodingError{"customer " + std::to_string(index) + ": id is not a UUID"});
  customer.id = *uuid;
  auto name = reader.string("name");
  if (!name) return platform::fail(name.error());
  customer.name = *name;
  // An absent list is an error, while an empty one is accepted.
  const Json* aliases = reader.member("aliases");
  if (aliases == nullptr || !aliases->is_array()) {
    return platform::fail(DecodingError{"customer " + std::to_string(index) + ": aliases is not a list"});
  }
  for (const Json& alias : *aliases) {
    if (!alias.is_string()) return platform::fail(DecodingError{"customer " + std::to_string(index) + ": alias is not a text"});
    customer.aliases.push_back(alias.get<std::string>());
  }
  auto created = reader.isoDate("createdAt");
  if (!created) return platform::fail(created.error());
  customer.createdAt = *created;
  auto used = reader.isoDate("lastUsedAt");
  if (!used) return platform::fail(used.error());
  customer.lastUsedAt = *used;
  return customer;
}

std::optional<std::string> normalized(std::string_view name) { return normalizedCounterpartyName(name); }

}  // namespace

// An empty key matches nobody; otherwise blank input could hit a customer whose own name or alias
// has an empty key.
bool Customer::matches(std::string_view text) const {
  const std::string key = CustomerStore::matchKey(text);
  if (key.empty()) return false;
  if (key == CustomerStore::matchKey(name)) return true;
  return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& alias) { return CustomerStore::matchKey(alias) == key; });
}

// The keys under which recordings of this customer may be stored; spellings with the same key
// collapse into one.
std::set<std::string> Customer::nameKeys() const {
  std::set<std::string> keys{CustomerStore::matchKey(name)};
  for (const std::string& alias : aliases) keys.insert(CustomerStore::matchKey(alias));
  return keys;
}

// Uses the same JSON as write(), but gives back compact text instead of saving a file.
platform::Result<std::string, platform::json::EncodingError> encodeCustomers(const std::vector<Customer>& customers) {
  return platform::json::JsonWriter(platform::json::JsonWriter::compact()).write(rosterJson(customers));
}

// A single bad customer fails the whole list, so a damaged roster is not loaded in part and later
// saved without the rest. An empty list is valid.
platform::Result<std::vector<Customer>, DecodingError> decodeCustomers(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  if (!document) return platform::fail(document.error());
  if (!document->is_array()) return platform::fail(DecodingError{"the roster is not a list"});
  std::vector<Customer> customers;
  for (std::size_t i = 0; i < document->size(); ++i) {
    auto customer = customerFromJson((*document)[i], i);
    if (!customer) return platform::fail(customer.error());
    customers.push_back(std::move(customer).value());
  }
  return customers;
}

CustomerStore::CustomerStore(stdfs::path url, platform::Clock& clock, QObject* parent)
    : QObject(parent), url_(std::move(url)), clock_(clock) {
  std::error_code error;
  // The link itself is examined, not its target, so a link that leads nowhere counts as present
  // and its failing read is treated as an unreadable roster. With no file at all, the store starts
  // empty and has nothing to keep aside.
  const bool present = stdfs::exists(stdfs::symlink_status(url_, error));
  if (!present) return;
  auto bytes = platform::fs::AtomicFile::read(url_);
  // A read error is turned into a decoding error, so unreadable and malformed files take the same
  // path below.
  auto decoded = bytes ? decodeCustomers(*bytes) : platform::fail(DecodingError{bytes.error().description()});
  if (decoded) {
    // Assigned directly and not through setCustomers, so loading gives no change signal.
    customers_ = std::move(decoded).value();
    return;
  }
  // The roster starts empty, but the file is all the user's customers: it must not be
  // overwritten by the first change.
  keepAsideBeforeWrite_ = true;
  customerLog().warning("customers.json could not be read, starting empty: " + decoded.error().message);
}

std::string CustomerStore::matchKey(std::string_view text) { return counterpartyMatchKey(text); }

// The first match in roster order wins. The result is a copy: it stays valid after later changes,
// but does not follow them.
std::optional<Customer> CustomerStore::customerMatching(std::string_view name) const {
  for (const Customer& customer : customers_) {
    if (customer.matches(name)) return customer;
  }
  return std::nullopt;
}

std::optional<Customer> CustomerStore::customerWithID(const std::string& id) const {
  for (const Customer& customer : customers_) {
    if (customer.id == id) return customer;
  }
  return std::nullopt;
}

// Most recently used first; customers with the same date keep their roster order.
std::vector<std::string> CustomerStore::knownNames() const {
  std::vector<Customer> sorted = customers_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Customer& a, const Customer& b) { return a.lastUsedAt > b.lastUsedAt; });
  std::vector<std::string> names;
  for (const Customer& customer : sorted) names.push_back(customer.name);
  return names;
}

// Returns the customer's canonical name, adding a customer when none matches, and an empty string
// when the name does not normalise. Noting an alias "B" of customer "A" returns "A" and adds
// nobody.
std::string CustomerStore::noteUsed(std::string_view name, platform::Date date) {
  const auto normal = normalized(name);
  if (!normal) return {};
  std::vector<Customer> next = customers_;
  for (Customer& customer : next) {
    if (!customer.matches(*normal)) continue;
    // An older date does not move the last use back, so past recordings can be noted in any order.
    if (date >= customer.lastUsedAt) customer.lastUsedAt = date;
    // Copied first, because `customer` refers into the list that is moved away on the next line.
    const std::string canonical = customer.name;
    setCustomers(std::move(next));
    write();
    return canonical;
  }
  // A new customer has no aliases, and its creation and last use are the same date.
  next.push_back(Customer{platform::crypto::randomUUIDString(), *normal, {}, date, date});
  setCustomers(std::move(next));
  write();
  return *normal;
}

// False, with nothing changed, when the name is unusable, the id is unknown or another customer
// already answers to the name.
bool CustomerStore::rename(const std::string& id, std::string_view newName) {
  const auto normal = normalized(newName);
  if (!normal) return false;
  std::vector<Customer> next = customers_;
  const auto target = std::find_if(next.begin(), next.end(), [&](const Customer& c) { return c.id == id; });
  if (target == next.end()) return false;
  if (const auto other = customerMatching(*normal); other && other->id != id) return false;
  // Already named so: a success that needs no write.
  if (target->name == *normal) return true;
  // The old name stays on as an alias, so recordings and lookups that use it still find this
  // customer; it is not added twice under one key.
  const std::string oldKey = matchKey(target->name);
  const bool oldIsAlias = std::any_of(target->aliases.begin(), target->aliases.end(),
                                      [&](const std::string& alias) { return matchKey(alias) == oldKey; });
  if (!oldIsAlias) target->aliases.push_back(target->name);
  const std::string newKey = matchKey(*normal);
  // The new name must not also be an alias. Renaming "A" with alias "B" to "B" leaves name "B" and
  // alias "A". If old and new name share a key, the old spelling added above is removed again
  // here.
  std::erase_if(target->aliases, [&](const std::string& alias) { return matchKey(alias) == newKey; });
  target->name = *normal;
  setCustomers(std::move(next));
  write();
  return true;
}

// Does nothing when the ids are equal or either is unknown.
void CustomerStore::merge(const std::string& sourceID, const std::string& targetID) {
  if (sourceID == targetID) return;
  std::vector<Customer> next = customers_;
  const auto source = std::find_if(next.begin(), next.end(), [&](const Customer& c) { return c.id == sourceID; });
  const auto target = std::find_if(next.begin(), next.end(), [&](const Customer& c) { return c.id == targetID; });
  if (source == next.end() || target == next.end()) return;
  // Starts with the target's own keys and grows with each spelling taken over, so duplicates
  // within the source are dropped as well.
  std::set<std::string> keys = target->nameKeys();
  std::vector<std::string> spellings{source->name};
  spellings.insert(spellings.end(), source->aliases.begin(), source->aliases.end());
  for (const std::string& spelling : spellings) {
    if (!keys.insert(matchKey(spelling)).second) continue;
    target->aliases.push_back(spelling);
  }
  // The merged customer gets the later last use and the earlier creation of the two.
  target->lastUsedAt = source->lastUsedAt >= target->lastUsedAt ? source->lastUsedAt : target->lastUsedAt;
  target->createdAt = source->createdAt < target->createdAt ? source->createdAt : target->createdAt;
  // Must come last: erasing from the vector invalidates `target`, and `source` is read up to this
  // point.
  next.erase(source);
  setCustomers(std::move(next));
  write();
}

void CustomerStore::remove(const std::string& id) {
  std::vector<Customer> next = customers_;
  // An unknown id ends here, with no signal and no write.
  if (std::erase_if(next, [&](const Customer& c) { return c.id == id; }) == 0) return;
  setCustomers(std::move(next));
  write();
}

// Every change after loading passes through here, with customersChanged as the signal for it. It
// must run before write(), which saves customers_ and not the caller's copy.
void CustomerStore::setCustomers(std::vector<Customer> customers) {
  platform::assignIfChanged(this, customers_, std::move(customers), &CustomerStore::customersChanged);
}

// A failure is only logged: the change stays in memory, and the next successful write saves it
// along with the rest.
void CustomerStore::write() {
  if (keepAsideBeforeWrite_) {
    const stdfs::path aside = url_.string() + ".bak-" + formatLocalTimestamp(clock_.date());
    std::error_code error;
    // Renaming keeps the unreadable file's content under a time-stamped name next to the original.
    if (stdfs::exists(stdfs::symlink_status(url_, error))) stdfs::rename(url_, aside, error);
    if (error) {
      // Nothing is written over a roster that could not be kept.
      customerLog().error("customers write failed: cannot keep the unreadable roster aside: " + error.message());
      return;
    }
    customerLog().warning("unreadable customers.json kept as " + aside.filename().string());
    // Cleared only once the step above has succeeded, so after a failed move the next change tries
    // again instead of overwriting the file.
    keepAsideBeforeWrite_ = false;
  }
  auto written = writeJSONFile(rosterJson(customers_), url_);
  if (!written) customerLog().error("customers write failed: " + written.error().description());
}

}  // namespace ostrel
