/*
 * Shows, closes and grants the calendar consent by reading and setting the store's phase. State
 * goes out through one signal tied to the store's own, and actions come back as phase changes, a
 * mode change or a spawned task. Closing is refused while consent is under way.
 */
#include "ui/worklog/worklog_consent_sheet_model.h"

#include <QPointer>

#include "platform/qt/task_handle.h"
#include "ui/app_state.h"
#include "worklog/worklog_store.h"

namespace ostrel {

using P = WorklogStore::Phase::Kind;

WorklogConsentSheetModel::WorklogConsentSheetModel(WorklogStore& store, AppState& appState, QObject* parent)
    : QObject(parent), store_(store), appState_(appState) {
  // One signal serves all three properties, as each is worked out from the phase alone.
  connect(&store_, &WorklogStore::phaseChanged, this, &WorklogConsentSheetModel::changed);
}

bool WorklogConsentSheetModel::isPresented() const {
  return store_.phase().kind == P::needsConsent || store_.phase().kind == P::consenting;
}

bool WorklogConsentSheetModel::showsDenial() const {
  return store_.phase().kind == P::needsConsent && store_.phase().deniedOnce;
}

bool WorklogConsentSheetModel::isConsenting() const { return store_.phase().kind == P::consenting; }

void WorklogConsentSheetModel::close() {
  if (isConsenting()) return;
  // Idle goes first, which ends isPresented before the mode changes.
  if (store_.phase().kind == P::needsConsent) store_.setPhase(WorklogStore::Phase::idle());
  if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
}

void WorklogConsentSheetModel::grant() {
  if (isConsenting()) return;
  // The pointer turns null if the store is destroyed before the task starts, and the task then
  // ends without touching it.
  QPointer<WorklogStore> store(&store_);
  platform::spawn(this, [store](platform::CancellationToken) -> QCoro::Task<void> {
    if (!store) co_return;
    auto granting = store->grantConsent();
    co_await granting;
  });
}

void WorklogConsentSheetModel::dismissed() {
  // A sheet also goes away once the phase has moved on, for example after consent; that must not
  // send the user to the library.
  if (store_.phase().kind != P::needsConsent) return;
  close();
}

}  // namespace ostrel
