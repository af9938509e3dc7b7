#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/json/json_writer.h"

namespace platform::notify {

// The action identifier a plain click on the notification reports.
inline constexpr const char* kDefaultActionIdentifier = "default";

struct NotificationAction {
  std::string identifier;
  std::string title;
  // Shown like any other action: the desktop protocol has no destructive style.
  bool destructive = false;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
};

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  std::string categoryIdentifier;
  json::Json userInfo = json::Json::object();
  bool sound = true;
};

struct NotificationResponse {
  std::string requestIdentifier;
  std::string actionIdentifier;
  std::string categoryIdentifier;
  json::Json userInfo = json::Json::object();
};

// The platform's numbering: 0 not determined, 1 denied, 2 authorized, 3 provisional,
// 4 ephemeral.
enum class AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

}  // namespace platform::notify
