#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QTimeZone>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "backend/backend_session.h"
#include "library/model/recorder_phase.h"
#include "platform/core/date.h"
#include "platform/notify/notification_center.h"

namespace ostrel {

// The tray icon's live label: which image it shows and the next-event teaser, which goes
// to the tooltip because trays show icons only.
class StatusLabel : public QObject {
  Q_OBJECT

 public:
  enum class Look { plain, badged, recording, finalizing };

  struct NextEvent {
    std::string title;
    platform::Date start;
    bool operator==(const NextEvent&) const = default;
  };

  // The icon's size in points (16 × 139 / 143 by 16).
  static constexpr double kIconWidth = 16.0 * 139.0 / 143.0;
  static constexpr double kIconHeight = 16.0;

  explicit StatusLabel(QTimeZone timeZone = QTimeZone::systemTimeZone(), QObject* parent = nullptr);

  void setPhase(RecorderPhase phase);
  void setSignInNotice(BackendSession::SignInNotice notice);
  void setTeaserEnabled(bool enabled);
  void setNextEvent(std::optional<NextEvent> event);
  void setNow(platform::Date now);

  Look look() const;
  // The teaser beside the icon while idle: the title cut to 14 characters and the start
  // hint; none while recording, when switched off or without an event.
  std::optional<std::string> teaser() const;
  // What the tray shows on hover: the teaser, else the application's name.
  std::string tooltip() const;

  // The icon of a look, tinted in `tint` like a template image, at `scale` pixels per point.
  static QImage render(Look look, const QColor& tint, double scale);
  QImage image(const QColor& tint, double scale) const { return render(look(), tint, scale); }

  // The activity log's guidance token: true when `token` is new and the screen-recording
  // window should open (each raise opens it once).
  bool takePermissionGuidanceToken(long long token);

 Q_SIGNALS:
  void changed();

 private:
  QTimeZone timeZone_;
  RecorderPhase phase_ = RecorderPhase::idle;
  BackendSession::SignInNotice signInNotice_ = BackendSession::SignInNotice::none;
  bool teaserEnabled_ = true;
  std::optional<NextEvent> nextEvent_;
  platform::Date now_;
  long long handledPermissionGuidanceToken_ = 0;
};

// Asks whether a meeting that has just started should be recorded; a second suggestion
// for the same event replaces the first.
QCoro::Task<void> postRecordSuggestionNotification(platform::notify::NotificationCenter& center,
                                                   std::string title, std::string eventID);

}  // namespace ostrel
