/*
 * Turns the recorder phase, sign-in notice, next event and current time, handed in through
 * setters, into an icon look, a teaser and a tooltip. The setters go through assignIfChanged with
 * the changed signal, while look and texts are worked out from the fields at each call, so no
 * derived copy can go stale. The clock is an input too: the start hint moves on only after setNow.
 * Drawing depends on its arguments alone, and the record suggestion at the end is a separate
 * coroutine that uses no label state.
 */
#include "app/status_label.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "platform/qt/observable.h"
#include "ui/menu_panel_layout.h"

namespace ostrel {

StatusLabel::StatusLabel(QTimeZone timeZone, QObject* parent) : QObject(parent), timeZone_(std::move(timeZone)) {}

void StatusLabel::setPhase(RecorderPhase phase) { platform::assignIfChanged(this, phase_, phase, &StatusLabel::changed); }

void StatusLabel::setSignInNotice(BackendSession::SignInNotice notice) {
  platform::assignIfChanged(this, signInNotice_, notice, &StatusLabel::changed);
}

void StatusLabel::setTeaserEnabled(bool enabled) {
  platform::assignIfChanged(this, teaserEnabled_, enabled, &StatusLabel::changed);
}

void StatusLabel::setNextEvent(std::optional<NextEvent> event) {
  platform::assignIfChanged(this, nextEvent_, std::move(event), &StatusLabel::changed);
}

void StatusLabel::setNow(platform::Date now) { platform::assignIfChanged(this, now_, now, &StatusLabel::changed); }

StatusLabel::Look StatusLabel::look() const {
  if (phase_ == RecorderPhase::recording) return Look::recording;
  if (phase_ == RecorderPhase::finalizing) return Look::finalizing;
  // The badge asks for a sign-in, so it is never shown over a running recording.
  return signInNotice_ == BackendSession::SignInNotice::none ? Look::plain : Look::badged;
}

std::optional<std::string> StatusLabel::teaser() const {
  if (phase_ != RecorderPhase::idle || !teaserEnabled_ || !nextEvent_) return std::nullopt;
  return MenuPanelLayout::truncated(nextEvent_->title, 14) + " " +
         MenuPanelLayout::startHint(nextEvent_->start, now_, timeZone_);
}

std::string StatusLabel::tooltip() const { return teaser().value_or("ostrel レコーダー"); }

bool StatusLabel::takePermissionGuidanceToken(long long token) {
  // Tokens count as rising numbers: once 5 is taken, 5 and 3 give false and 6 gives true. The
  // field starts at 0, so token 0 never opens the window.
  if (handledPermissionGuidanceToken_ >= token) return false;
  handledPermissionGuidanceToken_ = token;
  return true;
}

namespace {

// The application's mark for a 16 pt slot: a rounded frame around three waveform bars.
void drawBaseIcon(QPainter& p, const QColor& tint) {
  const double w = StatusLabel::kIconWidth;
  const double h = StatusLabel::kIconHeight;
  p.setPen(QPen(tint, 1.5));
  p.setBrush(Qt::NoBrush);
  // The inset is half the 1.5 pt pen, so the stroke's outer edge meets the icon's bounds instead
  // of being clipped.
  p.drawRoundedRect(QRectF(0.75, 0.75, w - 1.5, h - 1.5), 3.5, 3.5);
  p.setPen(Qt::NoPen);
  p.setBrush(tint);
  const double heights[] = {4.0, 8.0, 4.0};
  for (int i = 0; i < 3; ++i) {
    // Three 2 pt bars at a 3 pt pitch span 8 pt, so starting 4 pt left of the middle centres them.
    double x = w / 2.0 - 4.0 + i * 3.0;
    p.drawRoundedRect(QRectF(x, (h - heights[i]) / 2.0, 2.0, heights[i]), 1.0, 1.0);
  }
}

}  // namespace

QImage StatusLabel::render(Look look, const QColor& tint, double scale) {
  // Rounded up so a fractional edge is not cut off: at scale 2 the width of about 31.1 becomes 32
  // pixels.
  QSize pixels(static_cast<int>(std::ceil(kIconWidth * scale)), static_cast<int>(std::ceil(kIconHeight * scale)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Set before the painter opens, so all drawing below is in points at any scale.
  image.setDevicePixelRatio(scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  drawBaseIcon(p, tint);
  const double w = kIconWidth;
  const double h = kIconHeight;
  switch (look) {
    case Look::plain:
      break;
    case Look::badged: {
      // A 9 pt disc erased 3 pt in from the bottom-right corner, a 6 pt dot inside it.
      QPointF centre(w - 3.0, h - 3.0);
      // Clear turns the frame and bars under the disc transparent, leaving a 1.5 pt gap around the
      // dot. No outline is drawn, because drawBaseIcon leaves the pen off.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(centre, 4.5, 4.5);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.setBrush(tint);
      p.drawEllipse(centre, 3.0, 3.0);
      break;
    }
    case Look::recording:
    case Look::finalizing: {
      // The disc inscribed in the 9 pt corner square is cut out; the red dot inscribed in
      // the 6 pt corner square sits inside it, at half opacity while finishing.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QPointF(w - 4.5, h - 4.5), 4.5, 4.5);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      // Set after the cut-out, so the half opacity fades only the dot and not the erasing.
      p.setOpacity(look == Look::recording ? 1.0 : 0.5);
      p.setBrush(QColor(255, 59, 48));
      p.drawEllipse(QPointF(w - 3.0, h - 3.0), 3.0, 3.0);
      break;
    }
  }
  p.end();
  return image;
}

// The strings are taken by value so they live in the coroutine across its suspensions; `center` is
// a reference and must outlive the task.
QCoro::Task<void> postRecordSuggestionNotification(platform::notify::NotificationCenter& center,
                                                   std::string title, std::string eventID) {
  auto statusTask = center.authorizationStatus();
  auto status = co_await statusTask;
  using platform::notify::AuthorizationStatus;
  // Under any other status the suggestion is dropped without asking for permission.
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional) co_return;
  platform::notify::NotificationRequest request;
  // Built from the event alone, so event 42 gives "ostrel.recordsuggestion.42" each time.
  request.identifier = "ostrel.recordsuggestion." + eventID;
  request.title = "録音しますか？";
  request.body = "『" + title + "』が始まりました。";
  request.categoryIdentifier = "OSTREL_CAPTION_NOTREC";
  request.userInfo = platform::json::Json::object();
  request.userInfo["recordSuggestionEventID"] = eventID;
  request.sound = true;
  auto addTask = center.add(std::move(request));
  (void)co_await addTask;
}

}  // namespace ostrel
