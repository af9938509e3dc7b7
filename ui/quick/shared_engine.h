#pragma once

#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include "platform/concurrency/completion.h"

class QQmlContext;
class QQmlEngine;
class QQuickView;

namespace ostrel::quick {

// Starts, once per process, what the first Qt Quick window needs and a worker can do: the
// font database and, under X11 with OpenGL, the GL driver (loading it and its first context
// take a few hundred milliseconds). Returns the warm-up's completion; later calls return
// the same one.
platform::Completion warmUp();
// Blocks until a started warm-up has ended; returns at once when none was started. Every
// Qt Quick window is made after it, so that the driver is never set up from two threads.
void waitForWarmUp();

// The QML engine the app's views share, made on first use and kept until the application
// object goes. Objects it incubates are made in short slices from the event loop.
QQmlEngine& sharedEngine();

// Adds to `errors` what the shared engine reports about the objects made in `context` (or
// in contexts below it), and what it reports about no object in particular (see `Loading`),
// for as long as `context` lives.
void collectWarnings(QQmlContext& context, QStringList& errors);

// While it lives, the warnings about no object in particular go to the views of `context`
// only: it is the one being loaded.
class Loading {
 public:
  explicit Loading(QQmlContext& context);
  ~Loading();
  Loading(const Loading&) = delete;
  Loading& operator=(const Loading&) = delete;

 private:
  QQmlContext* previous_;
};

// A new view on the shared engine (made after the warm-up) with a context of its own below
// the engine's root context; the context goes with the view. The caller owns the view.
QQuickView* newView();
// The context the view's QML is made in: its context properties are the view's own.
QQmlContext& contextOf(const QQuickView& view);
// Loads `qml` into the view at once, its root object made in the view's context with
// `initialProperties`. What loading reports, and what the engine warns about the view's
// objects later on, goes to `report` for as long as the view lives.
void load(QQuickView& view, const QUrl& qml, std::function<void(const QString&)> report,
          const QVariantMap& initialProperties = {});

}  // namespace ostrel::quick
