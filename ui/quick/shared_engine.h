#pragma once

#include <QStringList>
#include <QUrl>

#include "platform/concurrency/completion.h"

class QQmlContext;
class QQmlEngine;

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
// in contexts below it), and what it reports about no object in particular, for as long as
// `context` lives.
void collectWarnings(QQmlContext& context, QStringList& errors);

}  // namespace ostrel::quick
