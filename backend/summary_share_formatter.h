#pragma once

#include <QTimeZone>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/date.h"

namespace ostrel {

// A summary as a small HTML document and as chat-style plain text, both for one paste.
namespace SummaryShareFormatter {

struct Header {
  std::optional<std::string> title;
  platform::Date createdAt;
  std::vector<std::string> attendees;
};

// The HTML (nothing for a blank summary) and the plain text.
std::pair<std::optional<std::string>, std::string> html(const std::string& markdown, const Header& header,
                                                         const QTimeZone& zone);

}  // namespace SummaryShareFormatter

}  // namespace ostrel
