#include "ui/live/live_screen_models.h"

namespace ostrel {

LiveScreenModels::LiveScreenModels(Dependencies deps, QObject* parent)
    : QObject(parent),
      screen_(deps.recorder, deps.zone),
      card_(deps.recorder, deps.appState, std::move(deps.cardActions)),
      controls_(deps.recorder, deps.zone),
      notes_(deps.recorder),
      assist_(deps.recorder, std::move(deps.signIn), deps.glossary, deps.clock, std::move(deps.makeClient)),
      copy_(deps.recorder, std::move(deps.clipboard), deps.clock) {
  controls_.setOpenTerms(std::move(deps.openTerms));
}

}  // namespace ostrel
