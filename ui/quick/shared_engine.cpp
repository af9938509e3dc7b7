/*
 * Keeps the QML engine that the views share, runs its background warm-up and routes its warnings
 * to the views they concern. newView waits for a started warm-up, makes the engine if needed and
 * gives the view a context; load connects the warnings to that context before it creates the root
 * in it. Engine and warm-up state are globals, released by post routines that run as the
 * application object is destroyed.
 */
#include "ui/quick/shared_engine.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlComponent>
#include <QQmlIncubationController>
#include <QQuickView>
#include <QQuickWindow>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/qt/main_executor.h"
#include "ui/quick/button_style_items.h"

namespace ostrel::quick {

namespace {

// How long one turn of the event loop spends on incubating objects.
constexpr int kIncubationSliceMs = 5;

struct WarmUp {
  platform::Completion done;
  std::thread worker;
};

WarmUp* warmUpState = nullptr;

void joinWarmUp() {
  if (!warmUpState) return;
  // Destroying a std::thread that is still joinable terminates the process, so the worker is
  // joined before the delete.
  if (warmUpState->worker.joinable()) warmUpState->worker.join();
  delete warmUpState;
  warmUpState = nullptr;
}

// Incubates in slices, each posted to the main thread's event loop while objects wait.
class SlicedIncubation : public QObject, public QQmlIncubationController {
 public:
  void incubatingObjectCountChanged(int count) override {
    if (count > 0) schedule();
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before incubating, so that a count change during the slice can post the next
          // one. The check below covers a slice that ends with objects left but no such change; if
          // a slice is already posted, schedule() returns at once.
          scheduled_ = false;
          incubateFor(kIncubationSliceMs);
          if (incubatingObjectCount() > 0) schedule();
        },
        Qt::QueuedConnection);
  }

  bool scheduled_ = false;
};

struct Engine {
  // Declared first so that it is destroyed last: the engine points at it.
  SlicedIncubation incubation;
  QQmlEngine engine;
  Engine() {
    engine.setIncubationController(&incubation);
  }
};

Engine* engineState = nullptr;

// Climbs the chain of parents, because QML makes objects in contexts below the one given at
// creation. A null object belongs to no context.
bool belongsTo(QObject* object, QQmlContext* context) {
  for (QQmlContext* c = object ? qmlContext(object) : nullptr; c; c = c->parentContext())
    if (c == context) return true;
  return false;
}

QQmlContext* loadingContext = nullptr;

const char* const kViewContext = "ostrelViewContext";

void forwardWarnings(QQmlContext& context, std::function<void(const QString&)> report) {
  // `context` is the receiver, so the connection ends with it and the captured reference is not
  // used afterwards.
  QObject::connect(&sharedEngine(), &QQmlEngine::warnings, &context,
                   [&context, report = std::move(report)](const QList<QQmlError>& warnings) {
                     for (const auto& w : warnings) {
                       // A warning about no object in particular belongs to the view being
                       // loaded, if one is; else to every view.
                       const bool ours = w.object() ? belongsTo(w.object(), &context)
                                                    : (!loadingContext || loadingContext == &context);
                       if (ours) report(w.toString());
                     }
                   });
}

}  // namespace

platform::Completion warmUp() {
  platform::assertMainThread();
  if (warmUpState) return warmUpState->done;
  warmUpState = new WarmUp;
  qAddPostRoutine(joinWarmUp);
  // Both are asked here on the main thread and passed to the worker by value.
  const bool gl = QGuiApplication::platformName() == QStringLiteral("xcb") &&
                  QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
  platform::Completion done = warmUpState->done;
  warmUpState->worker = std::thread([done, gl] {
    // Reads the system's fonts (fontconfig) into the font database.
    (void)QFontDatabase::families();
    if (gl) {
      // Loads the driver and sets up its screen for this display; the scene graph's own
      // first context is then quick to make.
      QOpenGLContext context;
      (void)context.create();
    }
    done.complete();
  });
  return done;
}

void waitForWarmUp() {
  if (warmUpState) warmUpState->done.wait();
}

QQmlEngine& sharedEngine() {
  platform::assertMainThread();
  if (!engineState) {
    registerButtonStyleTypes();
    engineState = new Engine;
    qAddPostRoutine([] {
      delete engineState;
      engineState = nullptr;
    });
  }
  return engineState->engine;
}

void collectWarnings(QQmlContext& context, QStringList& errors) {
  forwardWarnings(context, [&errors](const QString& warning) { errors << warning; });
}

// Remembers the outer context so that loads can nest. If loading A loads B, warnings about no
// object go to B until its `Loading` ends, then to A again.
Loading::Loading(QQmlContext& context) : previous_(loadingContext) { loadingContext = &context; }

Loading::~Loading() { loadingContext = previous_; }

QQuickView* newView() {
  waitForWarmUp();
  QQmlEngine& engine = sharedEngine();
  auto* view = new QQuickView(&engine, nullptr);
  auto* context = new QQmlContext(engine.rootContext(), view);
  context->setObjectName(QString::fromLatin1(kViewContext));
  return view;
}

// Needs a view from newView, which makes the context a direct child of the view under this name.
QQmlContext& contextOf(const QQuickView& view) {
  return *view.findChild<QQmlContext*>(QString::fromLatin1(kViewContext), Qt::FindDirectChildrenOnly);
}

void load(QQuickView& view, const QUrl& qml, std::function<void(const QString&)> report,
          const QVariantMap& initialProperties) {
  QQmlContext& context = contextOf(view);
  forwardWarnings(context, report);
  Loading loading(context);
  auto* component = new QQmlComponent(&sharedEngine(), qml, &view);
  // A qrc or local file is compiled before the constructor returns, so isReady() can be asked at
  // once. If it has errors the root stays null, and so does the view's rootObject(), which callers
  // must test.
  QObject* root = component->isReady() ? component->createWithInitialProperties(initialProperties, &context) : nullptr;
  for (const auto& e : component->errors()) report(e.toString());
  view.setContent(qml, component, root);
}

}  // namespace ostrel::quick
