/*
 * Builds and owns the objects behind the recording HUDs, the main window and the first-run setup
 * window, and joins each model to its window. Each constructor works from the bottom up: adapters
 * and models come first, then the windows and panels that take references to them. The header
 * declares the members in that same order, so destruction runs backwards and a window goes before
 * the model it reads. Moving a statement or a member therefore changes what is still alive during
 * construction or teardown.
 */
#include "app/recording_hud_shell.h"

#include "app/recorder_hud_adapters.h"

#include <QWindow>
#include "ui/floating_indicator_controller.h"
#include "ui/hud_view_model.h"
#include "ui/hud_windows.h"
#include "ui/live/live_screen_models.h"
#include "ui/main_window_model.h"
#include "ui/menu_bar_balloon_controller.h"
#include "ui/setup_window_model.h"
#include "ui/notch_overlay_controller.h"

namespace ostrel {

RecordingHudShell::RecordingHudShell(RecorderHudAdapter::Recording recording, MuteControl& mute,
                                     SpeakerChannel& speaker, RecorderControl& control,
                                     platform::DefaultsStore& defaults, platform::Clock& clock, QObject* parent)
    : QObject(parent) {
  screens_ = std::make_unique<QtScreenProvider>();
  pointer_ = std::make_unique<X11PointerSource>(clock);
  adapter_ = std::make_unique<RecorderHudAdapter>(std::move(recording), mute, speaker, control);
  notch_ = std::make_unique<NotchOverlayController>(*adapter_, defaults, *screens_, *pointer_, clock);
  notchView_ = std::make_unique<HudViewModel>(*adapter_, clock);
  notchPanel_ = makeNotchPanel(*notch_, *notchView_);
  notch_->start(notchPanel_.get());
  // The indicator's controller takes the notch controller by pointer, so the notch has to be built
  // before this line.
  indicator_ = std::make_unique<FloatingRecordingIndicatorController>(*adapter_, notch_.get(), defaults, *screens_,
                                                                      *pointer_, clock);
  indicatorView_ = std::make_unique<HudViewModel>(*adapter_, clock);
  indicatorView_->setIndicator(indicator_.get());
  indicatorPanel_ = makeFloatingIndicatorPanel(*indicator_, *indicatorView_);
  for (HudViewModel* view : {notchView_.get(), indicatorView_.get()}) {
    connect(view, &HudViewModel::menuBarPanelRequested, this, &RecordingHudShell::menuBarPanelRequested);
  }
  indicator_->start(indicatorPanel_.get());
  // The indicator shows as soon as a recording starts, so its QML is made ahead, in short
  // steps after the launch, rather than in the middle of that start; its window and the
  // graphics driver wait for that first show. The notch band never shows on screens without
  // a notch and is made when it first does.
  indicatorPanel_->prepare();
}

// Defaulted here because the header only forward-declares the owned classes, and unique_ptr needs
// the complete types to delete them.
RecordingHudShell::~RecordingHudShell() = default;

ScreenProvider& RecordingHudShell::screens() const { return *screens_; }
PointerSource& RecordingHudShell::pointer() const { return *pointer_; }

MainWindowShell::MainWindowShell(Recorder recorder, RecorderControl& control, AppState& appState,
                                 platform::DefaultsStore& defaults, RecorderLiveAdapter::Operations liveOperations,
                                 const LiveModelsFactory& makeLiveModels, QObject* parent)
    : QObject(parent) {
  adapter_ = std::make_unique<RecorderMainWindowAdapter>(std::move(recorder.window), control);
  liveAdapter_ = std::make_unique<RecorderLiveAdapter>(std::move(recorder.live), recorder.liveParts, control);
  liveAdapter_->setOperations(std::move(liveOperations));
  // The operations are already set when the factory runs, so the live models are built over a
  // ready adapter. Without a factory live_ stays null, and the window below is given that null.
  if (makeLiveModels) live_ = makeLiveModels(*liveAdapter_);
  model_ = std::make_unique<MainWindowModel>(appState, *adapter_, defaults);
  window_ = std::make_unique<MainWindow>(*model_, live_.get());
}

MainWindowShell::~MainWindowShell() = default;

SetupWindowShell::SetupWindowShell(OnboardingState& onboarding, MenuBarBalloonController& balloon, QObject* parent)
    : QObject(parent) {
  model_ = std::make_unique<SetupWindowModel>(onboarding);
  window_ = std::make_unique<SetupWindow>(*model_);
  // The balloon is captured by reference, so it must live as long as this connection. The window
  // is looked up at completion time, and a null one just skips the close.
  connect(model_.get(), &SetupWindowModel::completed, this, [this, &balloon] {
    if (QWindow* w = window_->window()) w->close();
    balloon.show();
  });
}

SetupWindowShell::~SetupWindowShell() = default;

}  // namespace ostrel
