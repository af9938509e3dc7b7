/*
 * Turns the live recorder, the sign-in state, the glossary and the assist store into properties
 * for the assist block. A button press goes through runAssist, which hands the committed
 * transcript to the store; the answer comes back through the store's changed signal, and the
 * getters derive the card from its result. Every property shares the one changed signal, so they
 * are all read again together. A new recording id resets the store, so a card never outlives its
 * recording.
 */
#include "ui/live/live_assist_section.h"

#include <QPointer>
#include <QVariantMap>

#include "people/glossary_store.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/text/whitespace.h"
#include "transcription/live/live_transcript.h"

namespace ostrel {

namespace {

// Compares after NFC normalization, so が as one code point equals か followed by a combining mark.
// Full-width and half-width letters stay different.
bool canonicallyEqual(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
         QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

}  // namespace

namespace ExplainResultView {

std::string termLine(const ExplainTerm& entry) {
  std::string line = entry.term;
  if (entry.reading && !entry.reading->empty()) line += "（" + *entry.reading + "）";
  return line + ": " + entry.explanation;
}

bool isInGlossary(const ExplainTerm& entry, const GlossaryStore& glossary) {
  const std::string t = platform::text::trimWhitespace(entry.term);
  const std::string e = platform::text::trimWhitespace(entry.explanation);
  for (const auto& term : glossary.terms()) {
    // Text and note must both match, so a term stored with another note, or with none, still
    // counts as missing.
    if (canonicallyEqual(term->term, t) && term->note && canonicallyEqual(*term->note, e)) return true;
  }
  return false;
}

void addTermToGlossary(const ExplainTerm& entry, GlossaryStore& glossary) {
  (void)glossary.upsert(entry.term, std::string_view(entry.explanation));
}

}  // namespace ExplainResultView

LiveAssistSection::LiveAssistSection(LiveRecorder& recorder, SignIn signIn, GlossaryStore* glossary,
                                     platform::Clock& clock, LiveAssistStore::ClientFactory makeClient,
                                     QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      signIn_(std::move(signIn)),
      glossary_(glossary),
      clock_(clock),
      store_(clock, std::move(makeClient)),
      lastID_(recorder.currentID()) {
  connect(&store_, &LiveAssistStore::changed, this, &LiveAssistSection::changed);
  connect(&recorder_.live(), &LiveTranscript::committedSegmentsChanged, this, &LiveAssistSection::changed);
  // The signal may arrive without a new id, and then the result must stay. lastID_ is updated
  // before the reset because reset emits changed synchronously. That signal is forwarded, so
  // nothing more is emitted here.
  connect(&recorder_, &LiveRecorder::currentIDChanged, this, [this] {
    auto id = recorder_.currentID();
    if (id == lastID_) return;
    lastID_ = id;
    store_.reset();
  });
  if (glossary_) connect(glossary_, &GlossaryStore::termsChanged, this, &LiveAssistSection::changed);
  // The status redraws every second so that the cooldown counts down.
  QPointer<LiveAssistSection> self(this);
  // The section can be destroyed during the sleep, so self is checked again after it, and the
  // clock is captured directly instead of being reached through the section. The tick only asks
  // for a redraw: the seconds left are computed from wall time in the store, so a late tick does
  // not distort them.
  platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    while (self) {
      auto waiting = platform::sleep(clock, platform::ClockKind::uptime, platform::seconds(1.0), token);
      if (!co_await waiting) co_return;
      if (self) self->tick();
    }
  });
}

void LiveAssistSection::tick() { Q_EMIT changed(); }

// An unset isSignedIn function counts as signed out.
bool LiveAssistSection::canRun() const {
  return signIn_.isSignedIn && signIn_.isSignedIn() && !recorder_.live().committedSegments().empty() &&
         !store_.isRunning() && store_.cooldownRemaining() < 1;
}

// An empty result does not mean that the buttons work: while a request or cooldown runs there is
// no reason either, and statusText covers those two cases itself. A missing sign-in is named
// before a missing transcript.
std::optional<std::string> LiveAssistSection::disabledReason() const {
  if (store_.isRunning()) return std::nullopt;
  if (store_.cooldownRemaining() >= 1) return std::nullopt;
  if (!signIn_.isSignedIn || !signIn_.isSignedIn()) return "サインインすると使えます";
  if (recorder_.live().committedSegments().empty()) return "文字起こしが確定してから使えます";
  return std::nullopt;
}

QString LiveAssistSection::statusText() const {
  if (store_.isRunning()) return {};
  if (int left = store_.cooldownRemaining(); left >= 1) return QStringLiteral("(あと%1秒)").arg(left);
  auto reason = disabledReason();
  return reason ? QString::fromStdString(*reason) : QString();
}

QString LiveAssistSection::errorMessage() const {
  return store_.errorMessage() ? QString::fromStdString(*store_.errorMessage()) : QString();
}

const ExplainResult* LiveAssistSection::explain() const {
  // The pointer refers into the store's result and is valid only until that is replaced or reset,
  // so use it at once and do not keep it.
  return store_.result() ? std::get_if<ExplainResult>(&*store_.result()) : nullptr;
}
const CatchupResult* LiveAssistSection::catchup() const {
  return store_.result() ? std::get_if<CatchupResult>(&*store_.result()) : nullptr;
}

QString LiveAssistSection::resultKind() const {
  if (catchup()) return QStringLiteral("catchup");
  if (explain()) return QStringLiteral("explain");
  return {};
}

QString LiveAssistSection::cardTitle() const {
  if (catchup()) return QStringLiteral("今の話題");
  if (explain()) return QStringLiteral("用語の解説");
  return {};
}

QString LiveAssistSection::topic() const { return catchup() ? QString::fromStdString(catchup()->topic) : QString(); }

namespace {
QStringList strings(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& s : items) list << QString::fromStdString(s);
  return list;
}
}  // namespace

// The getters return empty values when the result is of the other kind or absent, so the view can
// bind to all of them at any time.
QStringList LiveAssistSection::flow() const { return catchup() ? strings(catchup()->flow) : QStringList(); }
QStringList LiveAssistSection::open() const { return catchup() ? strings(catchup()->open) : QStringList(); }

QVariantList LiveAssistSection::terms() const {
  QVariantList list;
  if (const auto* e = explain()) {
    // The rows keep the order of the result's terms, because addTerm takes a row's index back into
    // the same vector.
    for (const auto& entry : e->terms) {
      list << QVariantMap{{"line", QString::fromStdString(ExplainResultView::termLine(entry))},
                          {"inGlossary", glossary_ && ExplainResultView::isInGlossary(entry, *glossary_)}};
    }
  }
  return list;
}

QString LiveAssistSection::note() const {
  const auto* e = explain();
  return e && e->note ? QString::fromStdString(*e->note) : QString();
}

void LiveAssistSection::runAssist(LiveAssistMode mode) {
  std::vector<TranscriptSegment> segments;
  // The whole committed transcript is copied; the store cuts it to the recent part and ignores the
  // call while a request or cooldown runs.
  for (const auto& entry : recorder_.live().committedSegments()) segments.push_back(entry.segment);
  store_.run(mode, segments, recorder_.live().detectedLocale(), signIn_.token);
}

void LiveAssistSection::addTerm(int index) {
  const auto* e = explain();
  // The card may have changed or closed since the row was drawn, so a stale index is ignored. With
  // 3 terms only 0 to 2 pass.
  if (!e || !glossary_ || index < 0 || index >= static_cast<int>(e->terms.size())) return;
  ExplainResultView::addTermToGlossary(e->terms[static_cast<std::size_t>(index)], *glossary_);
}

}  // namespace ostrel
