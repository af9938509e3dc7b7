#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>

#include "backend/assist_clients.h"
#include "platform/clock/clock.h"
#include "ui/live/live_assist_store.h"
#include "ui/live/live_recorder.h"

namespace ostrel {

class GlossaryStore;

// The result card's explanation rows.
namespace ExplainResultView {
// "用語（よみ）: 説明", without the parentheses when there is no reading.
std::string termLine(const ExplainTerm& entry);
// Some glossary term has the trimmed term as its text and the trimmed explanation as its note.
bool isInGlossary(const ExplainTerm& entry, const GlossaryStore& glossary);
void addTermToGlossary(const ExplainTerm& entry, GlossaryStore& glossary);
}  // namespace ExplainResultView

// The live AI assist block: two buttons over its own store, the status beside them, the
// last error and the last result's card. Redraws every second while the cooldown runs.
class LiveAssistSection : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canRun READ canRun NOTIFY changed)
  Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QString resultKind READ resultKind NOTIFY changed)
  Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY changed)
  Q_PROPERTY(QString topic READ topic NOTIFY changed)
  Q_PROPERTY(QStringList flow READ flow NOTIFY changed)
  Q_PROPERTY(QStringList open READ open NOTIFY changed)
  Q_PROPERTY(QVariantList terms READ terms NOTIFY changed)
  Q_PROPERTY(QString note READ note NOTIFY changed)

 public:
  struct SignIn {
    std::function<bool()> isSignedIn;
    TokenProvider token;
  };

  LiveAssistSection(LiveRecorder& recorder, SignIn signIn, GlossaryStore* glossary, platform::Clock& clock,
                    LiveAssistStore::ClientFactory makeClient, QObject* parent = nullptr);

  LiveAssistStore& store() { return store_; }

  bool canRun() const;
  std::optional<std::string> disabledReason() const;
  bool isRunning() const { return store_.isRunning(); }
  // The progress indicator shows instead of text while running; then the cooldown, then the reason.
  QString statusText() const;
  QString errorMessage() const;
  // "", "catchup" or "explain".
  QString resultKind() const;
  QString cardTitle() const;
  QString topic() const;
  QStringList flow() const;
  QStringList open() const;
  // Each term's line and whether it is in the glossary.
  QVariantList terms() const;
  QString note() const;

  Q_INVOKABLE void runCatchup() { runAssist(LiveAssistMode::catchup); }
  Q_INVOKABLE void runExplain() { runAssist(LiveAssistMode::explain); }
  void runAssist(LiveAssistMode mode);
  Q_INVOKABLE void closeCard() { store_.setResult(std::nullopt); }
  Q_INVOKABLE void addTerm(int index);
  // The sign-in state changed.
  void refresh() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();

 private:
  void tick();
  const ExplainResult* explain() const;
  const CatchupResult* catchup() const;

  LiveRecorder& recorder_;
  SignIn signIn_;
  GlossaryStore* glossary_;
  platform::Clock& clock_;
  LiveAssistStore store_;
  std::optional<std::string> lastID_;
};

}  // namespace ostrel
