/*
 * Makes the application's Qt Quick windows and feeds them with models, and reports screens and the
 * pointer to the code that places the panels. Each window keeps its view and its QML errors in an
 * Impl and hands models to QML by name. A FloatingPanel is built in steps by prepare() or at once
 * by view(); both fill the same Impl, and view() carries on from whatever prepare() has finished.
 * The main and setup windows load with null in place of models that arrive later through setters.
 */
#include "ui/hud_windows.h"
#include "ui/quick/button_style_items.h"
#include "ui/library/counterparty_chip_model.h"
#include "ui/detail/detail_view_model.h"
#include "ui/library/library_list_view_model.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPolygon>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlIncubator>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QScreen>

#include <cmath>
#include <optional>

#include "platform/qt/task_handle.h"
#include "platform/x11/pointer_poller.h"
#include "ui/quick/shared_engine.h"
#include "ui/floating_indicator_controller.h"
#include "ui/hud_view_model.h"
#include "ui/live/live_screen_models.h"
#include "ui/main_window_model.h"
#include "ui/notch_overlay_controller.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/setup_steps.h"
#include "ui/setup_window_model.h"
#include "ui/worklog/worklog_mode_view_model.h"

namespace ostrel {

namespace {

// "xcb" is the name of Qt's X11 platform plugin; on other platforms winId() is not an X11 window.
bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

// One handled event can post others, such as a layout and then a repaint, so several passes are
// made before a window is grabbed.
void settleFrames() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

// The view and its QML are made when the panel is first shown or looked at, or ahead of that
// over several turns of the event loop (`prepare`): a launch builds every panel, and most of
// them never show in a run.
struct FloatingPanel::Impl {
  QString qml;
  // Plain pointers that the panel does not own: the objects must live as long as the QML that
  // reads them.
  std::vector<std::pair<QString, QObject*>> properties;
  QStringList errors;
  // Declared before the view, which goes first.
  std::unique_ptr<QQmlContext> context;
  std::unique_ptr<QQmlComponent> component;
  std::unique_ptr<QQmlIncubator> incubator;
  std::unique_ptr<QQuickView> view;
  // Set when prepare() starts and left set when it ends; `prepared` tells whether the steps are
  // done.
  bool preparing = false;
  // The objects are made and wait for the window.
  bool prepared = false;
  // A task waits for the graphics driver to make the window and show it.
  bool showing = false;
  // Ordered front while its view was still being made: shown as soon as it is.
  bool frontWhenMade = false;
  // The top-left corner last set by setFrame() or last reported from a drag. A position that
  // differs from it during a drag is the user's doing.
  QPoint expected;
  // What was set while there was no view yet.
  std::optional<QRect> geometry;
  // An empty region means no mask, so the whole window takes input.
  QRegion mask;
  bool dragActive = false;
  // Holds what makeSticky() returned, so a failed attempt is made again at the next showing.
  bool madeSticky = false;
};

FloatingPanel::FloatingPanel(const QString& qml, const std::vector<std::pair<QString, QObject*>>& properties,
                             QObject* parent)
    : HudPanelHost(parent), impl_(std::make_unique<Impl>()) {
  impl_->qml = qml;
  impl_->properties = properties;
}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
FloatingPanel::~FloatingPanel() = default;

// Called from both prepare() and view(); whichever comes first makes the context and the other
// finds it there. It is const because view() is, and view() serves const getters.
void FloatingPanel::makeContext() const {
  if (impl_->context) return;
  QQmlEngine& engine = quick::sharedEngine();
  impl_->context = std::make_unique<QQmlContext>(engine.rootContext());
  impl_->context->setContextProperty(QStringLiteral("panelHost"), const_cast<FloatingPanel*>(this));
  for (const auto& [name, object] : impl_->properties) impl_->context->setContextProperty(name, object);
  quick::collectWarnings(*impl_->context, impl_->errors);
}

void FloatingPanel::prepare() {
  // A second call, or a call after the view exists, does nothing.
  if (impl_->view || impl_->preparing) return;
  impl_->preparing = true;
  // Every wait below is followed by the same test. The token comes first, as a cancelled task must
  // not touch the panel, and then the view, because a call to view() may have built everything
  // while the task slept.
  platform::spawn(this, [this](platform::CancellationToken token) -> QCoro::Task<void> {
    Impl& impl = *impl_;
    auto engineTurn = platform::nextTurn();
    co_await engineTurn;
    if (token.isCancelled() || impl.view) co_return;
    makeContext();
    auto componentTurn = platform::nextTurn();
    co_await componentTurn;
    if (token.isCancelled() || impl.view) co_return;
    // Read and compiled on the engine's loader thread.
    impl.component = std::make_unique<QQmlComponent>(&quick::sharedEngine(), QUrl(impl.qml),
                                                     QQmlComponent::Asynchronous);
    // A component can be ready as soon as it is made. No status change would follow then, and
    // waiting for one would hang the task.
    if (impl.component->isLoading()) {
      platform::Completion loaded;
      QObject::connect(impl.component.get(), &QQmlComponent::statusChanged, impl.component.get(),
                       [loaded](QQmlComponent::Status status) {
                         // Anything but Loading ends the wait, errors included, so a file that
                         // does not compile cannot leave the task asleep.
                         if (status != QQmlComponent::Loading) loaded.complete();
                       });
      // A view made meanwhile drops the component.
      QObject::connect(impl.component.get(), &QObject::destroyed, [loaded] { loaded.complete(); });
      auto compiled = platform::CompletionAwaiter(loaded);
      co_await compiled;
      if (token.isCancelled() || impl.view) co_return;
    }
    // A component with errors skips this step but still counts as prepared; view() then collects
    // the errors and makes a window without a root item.
    if (impl.component->isReady()) {
      // Made in slices of the event loop's turns.
      struct Incubator : QQmlIncubator {
        Incubator() : QQmlIncubator(QQmlIncubator::Asynchronous) {}
        // Also wakes the task when the incubator is deleted before its object is finished.
        ~Incubator() override { ended.complete(); }
        platform::Completion ended;
        void statusChanged(Status status) override {
          if (status != Loading) ended.complete();
        }
      };
      auto* incubator = new Incubator;
      impl.incubator.reset(incubator);
      // The task waits on its own copy, since the incubator can be deleted with the panel in the
      // meantime.
      platform::Completion ended = incubator->ended;
      impl.component->create(*incubator, impl.context.get());
      auto created = platform::CompletionAwaiter(ended);
      co_await created;
      if (token.isCancelled() || impl.view) co_return;
    }
    impl.prepared = true;
    // Set by an orderFront() that came during the steps and cleared again by orderOut(), so the
    // latest request decides.
    if (impl.frontWhenMade) showWhenReady();
  });
}

void FloatingPanel::showWhenReady() {
  // One waiting task is enough: further orderFront() calls before the warm-up ends add nothing.
  if (impl_->showing) return;
  impl_->showing = true;
  platform::spawn(this, [this](platform::CancellationToken token) -> QCoro::Task<void> {
    // The fonts and the graphics driver are set up on a worker; the window is quick to make then.
    auto warm = platform::CompletionAwaiter(quick::warmUp());
    co_await warm;
    if (token.isCancelled()) co_return;
    impl_->showing = false;
    // Making the view also shows it, because view() acts on frontWhenMade. If orderOut() came
    // during the wait the flag is down and no window is made.
    if (!impl_->view && impl_->frontWhenMade) (void)view();
  });
}

bool FloatingPanel::isPrepared() const { return impl_->prepared || impl_->view != nullptr; }

// The blocking way to the window: it waits for the warm-up and finishes on this thread what
// prepare() has not. It works at any stage, with no component yet, one still loading, or objects
// partly made.
QQuickView& FloatingPanel::view() const {
  if (impl_->view) return *impl_->view;
  quick::waitForWarmUp();
  makeContext();
  QQmlEngine& engine = quick::sharedEngine();
  // A component still loading on the loader thread is finished here: the synchronous load
  // of the same file waits for it.
  if (impl_->component && impl_->component->isLoading()) impl_->component.reset();
  if (!impl_->component) impl_->component = std::make_unique<QQmlComponent>(&engine, QUrl(impl_->qml));
  // Stays null when the component has errors. The window is made all the same, so callers get a
  // valid reference and look at errors() for the cause.
  QObject* root = nullptr;
  quick::Loading loading(*impl_->context);
  if (impl_->incubator) {
    // Makes the remaining objects now instead of over further turns of the event loop.
    if (impl_->incubator->isLoading()) impl_->incubator->forceCompletion();
    root = impl_->incubator->object();
    for (const auto& e : impl_->incubator->errors()) impl_->errors << e.toString();
  } else if (impl_->component->isReady()) {
    root = impl_->component->create(impl_->context.get());
  }
  for (const auto& e : impl_->component->errors()) impl_->errors << e.toString();
  impl_->view = std::make_unique<QQuickView>(&engine, nullptr);
  QQuickView* view = impl_->view.get();
  // The panel floats above other windows without taking the keyboard focus from the one the user
  // works in.
  view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  view->setColor(Qt::transparent);
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  // The view takes over the root already made, so the QML is not loaded a second time.
  view->setContent(QUrl(impl_->qml), impl_->component.get(), root);
  // Replays the frame and the input shape that were set before there was a window to apply them
  // to.
  if (impl_->geometry) view->setGeometry(*impl_->geometry);
  if (!impl_->mask.isEmpty()) view->setMask(impl_->mask);
  // Runs for both signals. The first stores the new position, so the second finds no difference: a
  // drag step from (100, 50) to (130, 70) is reported once.
  auto moved = [this] {
    QPoint now = impl_->view->position();
    // Only a drag the user started counts; the controller's own frames never do.
    if (impl_->dragActive && now != impl_->expected) {
      impl_->expected = now;
      Q_EMIT const_cast<FloatingPanel*>(this)->movedByUser();
    }
  };
  connect(view, &QWindow::xChanged, this, moved);
  connect(view, &QWindow::yChanged, this, moved);
  if (impl_->frontWhenMade) {
    // Cleared first because bringToFront() calls view() again. The view is stored by now, so that
    // inner call returns at once.
    impl_->frontWhenMade = false;
    bringToFront();
  }
  return *view;
}

bool FloatingPanel::isLoaded() const { return impl_->view != nullptr; }

// A showing that is still waiting counts as visible, so a caller sees the state it asked for and
// not the progress of the work.
bool FloatingPanel::isVisible() const {
  return impl_->frontWhenMade || (impl_->view && impl_->view->isVisible());
}

void FloatingPanel::orderFront() {
  // A panel still being made in steps, or waiting for its window, shows once it is ready: a
  // recording's start does not hold the main thread for the driver, the compiler or the
  // objects while the microphone runs.
  if (!impl_->view && impl_->preparing) {
    impl_->frontWhenMade = true;
    // With the objects done, just the window is missing. Otherwise the end of prepare() reads the
    // flag and goes on from there.
    if (impl_->prepared) showWhenReady();
    return;
  }
  // Reached when the view exists or prepare() was not called; in the second case the panel is
  // built here, on this thread.
  bringToFront();
}

void FloatingPanel::bringToFront() const {
  QQuickView* view = &this->view();
  if (!view->isVisible()) {
    // A panel shown again comes up where setFrame() or the last drag left it.
    view->setPosition(impl_->expected);
    view->show();
    if (onX11() && !impl_->madeSticky) impl_->madeSticky = platform::x11::makeSticky(view->winId());
  }
  view->raise();
}

void FloatingPanel::orderOut() {
  // Without this, a panel ordered out while it was still being made would appear once it was
  // ready.
  impl_->frontWhenMade = false;
  if (impl_->view) impl_->view->hide();
}

// Does not make the view: before there is one it answers from the stored frame, or with zeros if
// none was set.
ScreenRect FloatingPanel::frame() const {
  const QRect g = impl_->view ? impl_->view->geometry() : impl_->geometry.value_or(QRect());
  return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
          static_cast<double>(g.height())};
}

void FloatingPanel::setFrame(const ScreenRect& frame) {
  // Ends a drag, and together with `expected` it is set before setGeometry(), whose position
  // signals would otherwise pass for a move by the user.
  impl_->dragActive = false;
  // Rounds to the nearest pixel where a plain cast would cut off: 10.6 becomes 11, and -10.6
  // becomes -11.
  QRect g(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
          static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
  impl_->expected = g.topLeft();
  impl_->geometry = g;
  if (impl_->view) impl_->view->setGeometry(g);
}

void FloatingPanel::setInputShape(const std::vector<ScreenPoint>& polygon) {
  QPolygon p;
  for (const auto& pt : polygon) p << QPoint(static_cast<int>(std::lround(pt.x)), static_cast<int>(std::lround(pt.y)));
  // An empty polygon lifts the shape, so the whole window takes input again.
  impl_->mask = polygon.empty() ? QRegion() : QRegion(p);
  if (impl_->view) impl_->view->setMask(impl_->mask);
}

void FloatingPanel::click() { Q_EMIT clicked(); }

void FloatingPanel::startMove() {
  // Set before the move starts, so that its first position change already counts as the user's.
  impl_->dragActive = true;
  view().startSystemMove();
}

// Makes the view if needed, so a first call can block as view() does.
QWindow* FloatingPanel::window() const { return &view(); }

QImage FloatingPanel::grab() {
  QQuickView& shown = view();
  settleFrames();
  return shown.grabWindow();
}

// Forces the load first, since a panel whose QML has not been read has no errors to show yet.
QStringList FloatingPanel::errors() const {
  (void)view();
  return impl_->errors;
}

// The property names are the ones the QML file refers to, so a change here needs the same change
// there.
std::unique_ptr<FloatingPanel> makeFloatingIndicatorPanel(FloatingRecordingIndicatorController& controller,
                                                          HudViewModel& hud) {
  return std::make_unique<FloatingPanel>(QStringLiteral("qrc:/ostrel/ui/FloatingIndicator.qml"),
                                         std::vector<std::pair<QString, QObject*>>{{"indicator", &controller}, {"hud", &hud}});
}

std::unique_ptr<FloatingPanel> makeNotchPanel(NotchOverlayController& controller, HudViewModel& hud) {
  return std::make_unique<FloatingPanel>(QStringLiteral("qrc:/ostrel/ui/NotchRecording.qml"),
                                         std::vector<std::pair<QString, QObject*>>{{"notch", &controller}, {"hud", &hud}});
}

std::unique_ptr<FloatingPanel> makeBalloonPanel() {
  return std::make_unique<FloatingPanel>(QStringLiteral("qrc:/ostrel/ui/Balloon.qml"),
                                         std::vector<std::pair<QString, QObject*>>{});
}

// Uses the implicit size because the root's actual size follows the window (SizeRootObjectToView)
// and would just repeat the current frame. Without a root, as after a failed load, the result is
// {0, 0}.
std::pair<double, double> fittingSize(FloatingPanel& panel) {
  auto* view = static_cast<QQuickView*>(panel.window());
  QQuickItem* root = view->rootObject();
  if (!root) return {0, 0};
  return {root->implicitWidth(), root->implicitHeight()};
}

// ---- Screens

QtScreenProvider::QtScreenProvider(QObject* parent) : ScreenProvider(parent) {
  // Screens present now are watched here and later ones as they are added. A removed screen needs
  // no clean-up, as Qt drops the connections of a deleted object.
  for (QScreen* s : QGuiApplication::screens()) watch(s);
  connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* s) {
    watch(s);
    Q_EMIT screensChanged();
  });
  connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { Q_EMIT screensChanged(); });
  connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { Q_EMIT screensChanged(); });
}

// The object must be a QScreen: the cast is not checked.
void QtScreenProvider::watch(QObject* object) {
  auto* s = static_cast<QScreen*>(object);
  connect(s, &QScreen::geometryChanged, this, [this] { Q_EMIT screensChanged(); });
  connect(s, &QScreen::availableGeometryChanged, this, [this] { Q_EMIT screensChanged(); });
}

namespace {
ScreenRect rectOf(const QRect& r) {
  return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
          static_cast<double>(r.height())};
}
ScreenInfo infoOf(QScreen* s) {
  ScreenInfo i;
  // Taken from the screen's name and not its place in the list, so a change of order keeps the id.
  i.id = static_cast<std::uint32_t>(qHash(s->name()));
  i.frame = rectOf(s->geometry());
  // The part of the screen left free by docks and system bars.
  i.visibleFrame = rectOf(s->availableGeometry());
  return i;
}
}  // namespace

std::vector<ScreenInfo> QtScreenProvider::screens() const {
  std::vector<ScreenInfo> out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(infoOf(s));
  return out;
}

std::optional<ScreenInfo> QtScreenProvider::mainScreen() const {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return std::nullopt;
  return infoOf(s);
}

// ---- Pointer

struct X11PointerSource::Impl {
  explicit Impl(platform::Clock& clock) : poller(clock) {}
  platform::x11::PointerPoller poller;
  // The number of users who need the pointer; polling runs while it is above zero.
  int retained = 0;
};

X11PointerSource::X11PointerSource(platform::Clock& clock, QObject* parent)
    : PointerSource(parent), impl_(std::make_unique<Impl>(clock)) {
  connect(&impl_->poller, &platform::x11::PointerPoller::moved, this, [this] { Q_EMIT moved(); });
  connect(&impl_->poller, &platform::x11::PointerPoller::pressed, this, [this] { Q_EMIT pressed(); });
}

X11PointerSource::~X11PointerSource() = default;

// Empty until the poller has a position to give.
std::optional<ScreenPoint> X11PointerSource::location() const {
  auto p = impl_->poller.lastPosition();
  if (!p) return std::nullopt;
  return ScreenPoint{static_cast<double>(p->x), static_cast<double>(p->y)};
}

void X11PointerSource::retain() {
  // Only the step from 0 to 1 starts the poller. After two retain() calls one release() leaves it
  // running and the second stops it.
  if (impl_->retained++ == 0) impl_->poller.start();
}

void X11PointerSource::release() {
  // A release() without a matching retain() is ignored, so the count cannot go below zero.
  if (impl_->retained > 0 && --impl_->retained == 0) impl_->poller.stop();
}

bool X11PointerSource::isPolling() const { return impl_->poller.isPolling(); }

// ---- Main window

struct MainWindow::Impl {
  MainWindowModel* model = nullptr;
  // The window registry takes the window over once it opens it, and deletes it with itself.
  QPointer<QQuickView> view;
  QStringList errors;
  std::function<std::unique_ptr<SettingsViewModel>()> settingsFactory;
  std::unique_ptr<SettingsViewModel> settings;
  // Makes the settings screen's model while the window is in the settings mode, and drops it
  // when the window leaves it.
  void followSettings() {
    const bool settingsShown = model->detailArea() == MainWindowRules::DetailArea::settings;
    // changed() fires for other reasons too, so nothing happens while the model's presence already
    // matches the mode. Before a factory is set, or after the window is gone, there is nothing to
    // do either.
    if (!view || !settingsFactory || settingsShown == (settings != nullptr)) return;
    if (settingsShown) {
      settings = settingsFactory();
      quick::contextOf(*view).setContextProperty(QStringLiteral("settingsScreen"), settings.get());
    } else {
      // release() empties the pointer at once, so the next change finds no model even though the
      // deletion waits for the event loop.
      quick::contextOf(*view).setContextProperty(QStringLiteral("settingsScreen"), nullptr);
      // The screen's QML lets go of it first.
      settings.release()->deleteLater();
    }
  }
  // QML lets go of the settings model before it is deleted, and the window goes last. This body
  // runs before the members are destroyed, so `errors`, which the load callback refers to,
  // outlives the view. If the registry has deleted the window already, the pointer is null and the
  // delete does nothing.
  ~Impl() {
    if (view) quick::contextOf(*view).setContextProperty(QStringLiteral("settingsScreen"), nullptr);
    settings.reset();
    delete view.data();
  }
};

MainWindow::MainWindow(MainWindowModel& model, LiveScreenModels* live, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->model = &model;
  impl_->view = quick::newView();
  QQuickView* view = impl_->view.data();
  view->setTitle(QStringLiteral("ostrel レコーダー"));
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
  view->resize(kMinimumWidth, kMinimumHeight);
  quick::contextOf(*view).setContextProperty(QStringLiteral("mainWindow"), &model);
  // Names read by the QML must exist before it loads, or the bindings report reference errors. The
  // setters put the real models in later and the bindings follow.
  quick::contextOf(*view).setContextProperty(QStringLiteral("libraryList"), nullptr);
  quick::contextOf(*view).setContextProperty(QStringLiteral("worklog"), nullptr);
  quick::contextOf(*view).setContextProperty(QStringLiteral("detail"), nullptr);
  quick::contextOf(*view).setContextProperty(QStringLiteral("settingsScreen"), nullptr);
  quick::contextOf(*view).setContextProperty(QStringLiteral("live"), static_cast<QObject*>(live));
  QStringList& errors = impl_->errors;
  quick::load(*view, QUrl(QStringLiteral("qrc:/ostrel/ui/MainWindow.qml")),
              [&errors](const QString& error) { errors << error; });
  // Closing hides the window; the application stays in the tray.
  connect(view, &QWindow::visibleChanged, this, [&model](bool visible) {
    if (!visible) model.windowClosed();
  });
  connect(&model, &MainWindowModel::changed, this, [this] { impl_->followSettings(); });
}

MainWindow::~MainWindow() = default;

// Until this is called, entering the settings mode makes no model.
void MainWindow::setSettingsFactory(std::function<std::unique_ptr<SettingsViewModel>()> factory) {
  impl_->settingsFactory = std::move(factory);
  // A window made for the settings mode shows them at once.
  impl_->followSettings();
}

// Null once the window registry has deleted the window.
QWindow* MainWindow::window() const { return impl_->view.data(); }

QImage MainWindow::grab() {
  QQuickView* view = impl_->view.data();
  if (!view) return {};
  // A hidden window is shown for the picture and stays shown afterwards.
  if (!view->isVisible()) view->show();
  settleFrames();
  return view->grabWindow();
}

QStringList MainWindow::errors() const { return impl_->errors; }

// ---- Setup window

struct SetupWindow::Impl {
  // As with the main window, the registry deletes the window with itself.
  QPointer<QQuickView> view;
  QStringList errors;
  ~Impl() { delete view.data(); }
};

SetupWindow::SetupWindow(SetupWindowModel& model, QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->view = quick::newView();
  QQuickView* view = impl_->view.data();
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  // Equal minimum and maximum sizes keep the window at 640 by 520.
  view->setMinimumSize(QSize(640, 520));
  view->setMaximumSize(QSize(640, 520));
  quick::contextOf(*view).setContextProperty(QStringLiteral("setup"), &model);
  quick::contextOf(*view).setContextProperty(QStringLiteral("steps"), nullptr);
  QStringList& errors = impl_->errors;
  quick::load(*view, QUrl(QStringLiteral("qrc:/ostrel/ui/SetupWindow.qml")),
              [&errors](const QString& error) { errors << error; });
  // Every showing starts the setup over.
  connect(view, &QWindow::visibleChanged, this, [&model](bool visible) {
    if (visible)
      model.shown();
    else
      model.hidden();
  });
}

SetupWindow::~SetupWindow() = default;

QWindow* SetupWindow::window() const { return impl_->view.data(); }

void SetupWindow::setSteps(SetupStepsModel& steps) {
  if (impl_->view) quick::contextOf(*impl_->view).setContextProperty(QStringLiteral("steps"), &steps);
}

QImage SetupWindow::grab() {
  QQuickView* view = impl_->view.data();
  if (!view) return {};
  // Showing the window fires visibleChanged, so a grab of a hidden setup window also calls the
  // model's shown().
  if (!view->isVisible()) view->show();
  settleFrames();
  return view->grabWindow();
}

QStringList SetupWindow::errors() const { return impl_->errors; }

// Takes the place of the null set in the constructor; a window that is already gone is skipped.
void MainWindow::setLibraryList(LibraryListViewModel& list) {
  if (impl_->view) quick::contextOf(*impl_->view).setContextProperty(QStringLiteral("libraryList"), static_cast<QObject*>(&list));
}

void MainWindow::setWorklog(WorklogModeViewModel& worklog) {
  if (impl_->view) quick::contextOf(*impl_->view).setContextProperty(QStringLiteral("worklog"), static_cast<QObject*>(&worklog));
}

void MainWindow::setDetail(DetailViewModel& detail) {
  MainWindowModel& model = *impl_->model;
  // Runs on every change of the main model, so show() can be called again for the recording
  // already on display.
  auto follow = [&model, &detail] {
    if (model.detailArea() == MainWindowRules::DetailArea::recordingDetail) detail.show(model.detailRecordingID().toStdString());
    else detail.disappear();
  };
  // The screen is told before the view reads it.
  connect(&model, &MainWindowModel::changed, &detail, follow);
  // Run once by hand, as the window may already be on a recording and no change would announce it.
  follow();
  if (impl_->view) {
    connect(impl_->view.data(), &QWindow::visibleChanged, &detail, [&detail](bool visible) {
      if (visible) detail.windowShown();
    });
  }
  if (impl_->view) quick::contextOf(*impl_->view).setContextProperty(QStringLiteral("detail"), static_cast<QObject*>(&detail));
}

// This window belongs to its Impl alone, so a unique_ptr holds it. It is declared after `errors`,
// which the load callback refers to, and so is destroyed first.
struct CounterpartyChipWindow::Impl {
  QStringList errors;
  std::unique_ptr<QQuickView> view;
};

CounterpartyChipWindow::CounterpartyChipWindow(CounterpartyChipModel& chip, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->view.reset(quick::newView());
  QQuickView* view = impl_->view.get();
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resize(520, 420);
  QStringList& errors = impl_->errors;
  // The chip model goes in with the load call itself, so no null placeholder or later setter is
  // needed.
  quick::load(*view, QUrl(QStringLiteral("qrc:/ostrel/ui/CounterpartyChipWindow.qml")),
              [&errors](const QString& error) { errors << error; },
              {{QStringLiteral("chip"), QVariant::fromValue(static_cast<QObject*>(&chip))}});
}

CounterpartyChipWindow::~CounterpartyChipWindow() = default;

QWindow* CounterpartyChipWindow::window() const { return impl_->view.get(); }

QImage CounterpartyChipWindow::grab() {
  // Needs no null test, unlike the other windows: the view lives as long as this object.
  QQuickView* view = impl_->view.get();
  if (!view->isVisible()) view->show();
  settleFrames();
  return view->grabWindow();
}

QStringList CounterpartyChipWindow::errors() const { return impl_->errors; }

}  // namespace ostrel
