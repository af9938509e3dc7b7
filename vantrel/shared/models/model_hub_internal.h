#pragma once

#include <string>

#include "platform/http/http_client.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel::ModelHub {

platform::Error urlError(const platform::http::HttpError& error);
DownloadError rateLimitError(int status, const std::string& activity);
platform::Error fileError(const std::error_code& code, const std::string& what);
// Lower-case hex SHA-256 of a file's content, or nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& file);

}  // namespace vantrel::ModelHub
