#pragma once

#include <QObject>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// One customer of the roster: a canonical name and the other spellings that belong to it.
struct Customer {
  std::string id;  // UUID, upper case
  std::string name;
  std::vector<std::string> aliases;
  platform::Date createdAt;
  platform::Date lastUsedAt;

  bool operator==(const Customer&) const = default;
  // The text's key is not empty and is the key of the name or of an alias.
  bool matches(std::string_view text) const;
  std::set<std::string> nameKeys() const;
};

// "customers.json": a compact array in roster order, keys sorted, whole-second UTC dates.
platform::Result<std::string, platform::json::EncodingError> encodeCustomers(const std::vector<Customer>& customers);
platform::Result<std::vector<Customer>, platform::json::DecodingError> decodeCustomers(std::string_view bytes);

// The roster of the user's customers over "customers.json". Main thread only; the file is
// read once at construction and rewritten whole after every change.
class CustomerStore : public QObject {
  Q_OBJECT

 public:
  // `clock` dates the name a file that could not be read is kept under.
  CustomerStore(std::filesystem::path url, platform::Clock& clock, QObject* parent = nullptr);

  const std::vector<Customer>& customers() const { return customers_; }
  const std::filesystem::path& url() const { return url_; }

  std::optional<Customer> customerMatching(std::string_view name) const;
  std::optional<Customer> customerWithID(const std::string& id) const;
  // Every name, most recently used first (equal dates keep roster order).
  std::vector<std::string> knownNames() const;
  // The canonical name; empty when the name normalises to nothing.
  std::string noteUsed(std::string_view name, platform::Date date);
  bool rename(const std::string& id, std::string_view newName);
  void merge(const std::string& sourceID, const std::string& targetID);
  void remove(const std::string& id);

  static std::string matchKey(std::string_view text);

 Q_SIGNALS:
  void customersChanged();

 private:
  void setCustomers(std::vector<Customer> customers);
  void write();

  std::filesystem::path url_;
  platform::Clock& clock_;
  std::vector<Customer> customers_;
  // The file that was there but could not be read: kept aside before it is replaced.
  bool keepAsideBeforeWrite_ = false;
};

}  // namespace ostrel
