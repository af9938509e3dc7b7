#include "platform/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <vector>

namespace platform::json {
namespace {

void appendEscaped(std::string& out, std::string_view text, bool escapeSlash) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
    // Bytes that need no escape are copied in runs.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
      }
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

void appendFiniteNumber(std::string& out, double value) {
  char buffer[64];
  char* end = buffer;
  if (value == 0) {
    *end++ = '0';
  } else if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr;
  } else {
    end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  }
  out.append(buffer, end);
}

template <typename J>
class Emitter {
 public:
  Emitter(const WriteOptions& options, std::string& out) : options_(options), out_(out) {}

  bool emit(const J& value, int depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::null: out_ += "null"; return true;
      case nlohmann::json::value_t::boolean: out_ += value.template get<bool>() ? "true" : "false"; return true;
      case nlohmann::json::value_t::number_integer:
        out_ += std::to_string(value.template get<std::int64_t>());
        return true;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(value.template get<std::uint64_t>());
        return true;
      case nlohmann::json::value_t::number_float: {
        double d = value.template get<double>();
        if (!std::isfinite(d)) {
          error_ = "Invalid number value (" + std::string(std::isnan(d) ? "NaN" : "infinite") +
                   ") in JSON write";
          return false;
        }
        appendFiniteNumber(out_, d);
        return true;
      }
      case nlohmann::json::value_t::string:
        appendEscaped(out_, value.template get_ref<const std::string&>(), options_.escapeSlash);
        return true;
      case nlohmann::json::value_t::array: return emitArray(value, depth);
      case nlohmann::json::value_t::object: return emitObject(value, depth);
      case nlohmann::json::value_t::binary:
      case nlohmann::json::value_t::discarded:
        error_ = "Unsupported value in JSON write";
        return false;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  void newline(int depth) {
    if (!options_.pretty) return;
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool emitArray(const J& value, int depth) {
    if (value.empty()) { out_ += "[]"; return true; }
    out_.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      if (!emit(element, depth + 1)) return false;
    }
    newline(depth);
    out_.push_back(']');
    return true;
  }

  bool emitObject(const J& value, int depth) {
    if (value.empty()) { out_ += "{}"; return true; }
    std::vector<std::pair<const std::string*, const J*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // A plain tree keeps its members in a std::map ordered by bytes: already sorted.
    if (options_.sortKeys && !std::is_same_v<J, Json>) {
      // std::string compares bytes; on UTF-8 that is code point order.
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      appendEscaped(out_, *key, options_.escapeSlash);
      out_ += options_.pretty ? " : " : ":";
      if (!emit(*member, depth + 1)) return false;
    }
    newline(depth);
    out_.push_back('}');
    return true;
  }

  const WriteOptions& options_;
  std::string& out_;
  std::string error_;
};

template <typename J>
Result<std::string, EncodingError> writeTree(const J& value, const WriteOptions& options) {
  std::string out;
  Emitter<J> emitter(options, out);
  if (!emitter.emit(value, 0)) return fail(EncodingError{emitter.error()});
  return out;
}

}  // namespace

Result<std::string, EncodingError> JsonWriter::write(const Json& value) const {
  return writeTree(value, options_);
}

Result<std::string, EncodingError> JsonWriter::write(const OrderedJson& value) const {
  return writeTree(value, options_);
}

std::string numberText(double value) {
  std::string text;
  appendFiniteNumber(text, value);
  return text;
}

void appendString(std::string& out, std::string_view text, bool escapeSlash) { appendEscaped(out, text, escapeSlash); }

bool appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  appendFiniteNumber(out, value);
  return true;
}

std::string swiftDescription(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::trunc(value) && std::fabs(value) < 1e16) {
    return std::to_string(static_cast<long long>(value)) + ".0";
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

}  // namespace platform::json
