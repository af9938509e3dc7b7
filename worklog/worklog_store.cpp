#include "worklog/worklog_store.h"

#include <QPointer>

namespace ostrel {
namespace {

using K = WorklogError::Kind;

const char* const kGenericFailure = "工数を集計できませんでした。時間をおいて再度お試しください。";

}  // namespace

WorklogStore::WorklogStore(WorklogAPI& client, BackendSession& backendSession, RecordingsProvider recordingsProvider,
                           GrantCalendarWrite grantCalendarWrite, platform::Clock& clock, WorklogMemory memory,
                           QObject* parent)
    : QObject(parent),
      client_(client),
      backendSession_(backendSession),
      recordingsProvider_(std::move(recordingsProvider)),
      grantCalendarWrite_(std::move(grantCalendarWrite)),
      clock_(clock),
      memory_(memory),
      week_(clock.date()) {}

std::string WorklogStore::message(const WorklogFailure& failure) {
  const auto* error = std::get_if<WorklogError>(&failure);
  if (!error) return kGenericFailure;
  switch (error->kind) {
    case K::unavailable:
      if (!error->source) return "カレンダーまたは案件辞書を読み込めませんでした。時間をおいて再度お試しください。";
      switch (*error->source) {
        case WorklogSource::calendar: return "Google カレンダーを読み込めませんでした。時間をおいて再度お試しください。";
        case WorklogSource::dictionary: return "案件の一覧を用意できませんでした。時間をおいて再度お試しください。";
        case WorklogSource::materials:
          return "活動の記録（Google ドライブ）を読み込めませんでした。時間をおいて再度お試しください。";
      }
      break;
    case K::notSignedIn:
    case K::unauthorized: return "サインインが必要です。トレイのアイコンからサインインしてください。";
    case K::inProgress: return "前の登録がまだ終わっていません。1〜2 分待ってからもう一度お試しください。";
    case K::tooManyWrites: return "書き込む予定が多すぎるため登録を止めました。管理者に連絡してください。";
    case K::network: return "通信できませんでした。ネットワークを確かめてもう一度お試しください。";
    case K::featureDisabled: return "この機能は試験中のため、まだ使えません。";
    case K::badRequest:
    case K::badResponse:
    case K::calendarWriteRequired:
    case K::server: break;
  }
  return kGenericFailure;
}

const WorklogPlan* WorklogStore::planOfPhase() const { return phase_.plan ? &*phase_.plan : nullptr; }

void WorklogStore::setPhase(Phase phase) {
  if (phase == phase_) return;
  phase_ = std::move(phase);
  Q_EMIT phaseChanged();
}

void WorklogStore::setWeek(WorklogWeek week) {
  if (week == week_) return;
  week_ = week;
  Q_EMIT weekChanged();
}

void WorklogStore::setSelection(WorklogSelection selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  Q_EMIT selectionChanged();
}

void WorklogStore::setPlanRecordings(std::vector<WorklogRecording> recordings) {
  planRecordings_ = std::move(recordings);
}

void WorklogStore::setLoadedAt(std::optional<platform::Date> date) {
  if (date == loadedAt_) return;
  loadedAt_ = date;
  Q_EMIT loadedAtChanged();
}

std::optional<std::string> WorklogStore::signedInEmail() const {
  const BackendSession::State& state = backendSession_.state();
  if (!state.isSignedIn()) return std::nullopt;
  return state.email;
}

void WorklogStore::refresh() {
  using P = Phase::Kind;
  if (phase_.kind == P::registering) return;
  const platform::Date now = clock_.date();
  const bool dayChanged = loadedAt_ && WorklogWeek::dateKey(*loadedAt_) != WorklogWeek::dateKey(now);
  bool accountChanged = false;
  const BackendSession::State& state = backendSession_.state();
  if (!state.isSignedIn()) accountChanged = true;
  else if (!loadedAccount_ || loadedAccount_->empty() || state.email.empty()) accountChanged = false;
  else accountChanged = *loadedAccount_ != state.email;

  const bool reload = phase_.kind == P::failed || phase_.kind == P::idle || dayChanged || accountChanged;
  if (reload) {
    consentJustGranted_ = false;
    setWeek(WorklogWeek(now));
    load();
    return;
  }
  if (loadedAccount_ && loadedAccount_->empty()) loadedAccount_ = signedInEmail();
}

void WorklogStore::load() {
  const long long generation = ++generation_;
  if (inFlight_) inFlight_->cancel();
  std::vector<WorklogRecording> recordings = recordingsProvider_ ? recordingsProvider_(week_.interval())
                                                                 : std::vector<WorklogRecording>();
  setPlanRecordings(recordings);
  loadedAccount_ = signedInEmail();
  setPhase(Phase::loading());
  QPointer<WorklogStore> self(this);
  WorklogAPI& client = client_;
  const WorklogWeek week = week_;
  platform::TaskHandle task = platform::spawn(this, [self, &client, week, recordings, generation](
                                        platform::CancellationToken token) -> QCoro::Task<void> {
    auto planning = client.plan(WorklogWeek::dateKey(week.monday()), recordings, token);
    WorklogResult<WorklogPlan> result = co_await planning;
    if (!self) co_return;
    if (result) self->planArrived(generation, week, std::move(*result));
    else self->requestFailed(generation, result.error());
  });
  keepInFlight(task, generation);
}

void WorklogStore::planArrived(long long generation, const WorklogWeek& week, WorklogPlan plan) {
  if (generation != generation_) return;
  setSelection(memory_.selection(plan.items, week));
  consentJustGranted_ = false;
  setLoadedAt(clock_.date());
  setPhase(Phase::review(std::move(plan)));
  inFlight_.reset();
}

void WorklogStore::show(const WorklogWeek& week) {
  if (phase_.kind == Phase::Kind::registering) return;
  if (week.monday() > WorklogWeek(clock_.date()).monday()) return;
  consentJustGranted_ = false;
  setWeek(week);
  load();
}

void WorklogStore::registerPlan() {
  if (phase_.kind != Phase::Kind::review && phase_.kind != Phase::Kind::done) return;
  WorklogPlan plan = *phase_.plan;
  WorklogChanges changes = this->changes();
  setPhase(Phase::registering(plan));
  const long long generation = ++generation_;
  QPointer<WorklogStore> self(this);
  WorklogAPI& client = client_;
  const WorklogWeek week = week_;
  platform::TaskHandle task = platform::spawn(this, [self, &client, week, recordings = planRecordings_, changes,
                                     generation](platform::CancellationToken) -> QCoro::Task<void> {
    // A registration always runs to its end, whatever happens to the screen.
    WorklogChanges::RegisterKeys keys = changes.registerKeys();
    auto registering =
        client.registerPlan(WorklogWeek::dateKey(week.monday()), recordings, keys.shown, keys.checked, keys.leave);
    WorklogResult<WorklogRegisterResult> result = co_await registering;
    if (!self) co_return;
    if (result) self->registrationArrived(generation, week, changes, std::move(*result));
    else self->requestFailed(generation, result.error());
  });
  keepInFlight(task, generation);
}

void WorklogStore::keepInFlight(const platform::TaskHandle& task, long long generation) {
  // A request that answered before it first suspended (no token, say) has already
  // applied its result and is not in flight.
  if (!task.isDone() && generation == generation_) inFlight_ = task;
}

void WorklogStore::registrationArrived(long long generation, const WorklogWeek& week, const WorklogChanges& changes,
                                       WorklogRegisterResult result) {
  if (generation != generation_) return;
  setSelection(memory_.recordRegistration(result.items, result.failed, changes.entries, changes.cleanup, week));
  setLoadedAt(clock_.date());
  WorklogOutcome outcome(changes, result.failed);
  WorklogPlan plan{std::move(result.week), std::move(result.items), std::move(result.materials),
                   std::move(result.cleanup)};
  setPhase(Phase::done(std::move(outcome), std::move(plan)));
  inFlight_.reset();
}

void WorklogStore::requestFailed(long long generation, const WorklogFailure& failure) {
  if (generation != generation_) return;
  inFlight_.reset();
  const auto* error = std::get_if<WorklogError>(&failure);
  if (error && error->kind == K::calendarWriteRequired) {
    setPhase(Phase::needsConsent(consentJustGranted_));
    consentJustGranted_ = false;
    return;
  }
  if (error && error->kind == K::unauthorized) backendSession_.markExpired();
  setPhase(Phase::failed(message(failure)));
}

void WorklogStore::toggle(const std::string& key) {
  if (phase_.kind != Phase::Kind::review && phase_.kind != Phase::Kind::done) return;
  const auto& items = phase_.plan->items;
  auto item = std::find_if(items.begin(), items.end(), [&](const WorklogItem& i) { return i.key == key; });
  if (item == items.end()) return;
  WorklogSelection next = selection_;
  if (next.checked.count(key)) next.checked.erase(key);
  else next.checked.insert(key);
  const WorklogItem found = *item;
  setSelection(std::move(next));
  WorklogEffect effect = selection_.effect(found);
  memory_.setExcluded(key, effect == WorklogEffect::skip || effect == WorklogEffect::remove, week_);
}

QCoro::Task<void> WorklogStore::grantConsent() {
  if (phase_.kind != Phase::Kind::needsConsent) co_return;
  const bool deniedOnce = phase_.deniedOnce;
  setPhase(Phase::consenting());
  QPointer<WorklogStore> self(this);
  bool granted = false;
  if (grantCalendarWrite_) {
    auto granting = grantCalendarWrite_();
    granted = co_await granting;
  }
  if (!self || phase_.kind != Phase::Kind::consenting) co_return;
  if (granted) {
    consentJustGranted_ = true;
    load();
  } else {
    setPhase(Phase::needsConsent(deniedOnce));
  }
}

void WorklogStore::leave() {
  if (phase_.kind == Phase::Kind::registering) return;
  ++generation_;
  if (inFlight_) inFlight_->cancel();
  inFlight_.reset();
  setPhase(Phase::idle());
}

WorklogChanges WorklogStore::changes() const {
  const WorklogPlan* plan = planOfPhase();
  if (!plan) return WorklogChanges({}, selection_, {});
  return WorklogChanges(plan->items, selection_, plan->cleanup);
}

std::vector<WorklogDay> WorklogStore::days() const {
  const WorklogPlan* plan = planOfPhase();
  return WorklogDay::days(plan ? plan->items : std::vector<WorklogItem>(), selection_);
}

long long WorklogStore::weekItemCount() const {
  long long count = 0;
  for (const auto& entry : changes().entries)
    if (entry.effect != WorklogEffect::skip && entry.effect != WorklogEffect::remove) ++count;
  return count;
}

long long WorklogStore::weekMinutes() const {
  long long total = 0;
  for (const WorklogDay& day : days()) total += day.minutes();
  return total;
}

bool WorklogStore::canShowNextWeek() const {
  if (week_ == WorklogWeek(clock_.date())) return false;
  return phase_.kind != Phase::Kind::registering;
}

}  // namespace ostrel
