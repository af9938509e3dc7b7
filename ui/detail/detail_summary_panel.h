/*
 * Keeps what the summary section shows as one Values snapshot, from the state name down to the
 * Markdown blocks. A caller fills a whole snapshot and gives it to update(), which first passes
 * the styles to their own list object, then stores the snapshot if it differs and emits one signal
 * for it. The getters only read the stored snapshot, so QML never sees half of an update.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

#include "ui/detail/detail_rows.h"

namespace ostrel {

// The detail screen's summary in the inspector: its state, texts, styles and actions, and the
// summary's blocks as the Markdown view draws them. `changed` is emitted only when one of its
// values differs.
class DetailSummaryPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString liveText READ liveText NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(bool signingIn READ signingIn NOTIFY changed)
  Q_PROPERTY(QString signInTitle READ signInTitle NOTIFY changed)
  Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
  Q_PROPERTY(QString generateTitle READ generateTitle NOTIFY changed)
  Q_PROPERTY(QObject* styles READ stylesObject CONSTANT)
  Q_PROPERTY(QString styleBadge READ styleBadge NOTIFY changed)
  Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(bool showsResummarize READ showsResummarize NOTIFY changed)
  Q_PROPERTY(bool resummarizeEnabled READ resummarizeEnabled NOTIFY changed)
  Q_PROPERTY(bool inputsChanged READ inputsChanged NOTIFY changed)
  Q_PROPERTY(QString resummarizeHelp READ resummarizeHelp NOTIFY changed)
  Q_PROPERTY(QString defaultResummarizeTitle READ defaultResummarizeTitle NOTIFY changed)
  Q_PROPERTY(QString lastResummarizeTitle READ lastResummarizeTitle NOTIFY changed)
  Q_PROPERTY(QVariantList items READ items NOTIFY changed)

 public:
  // One summary style offered for a run: its raw name and its label.
  struct Style {
    QString style;
    QString label;
    bool operator==(const Style&) const = default;
  };
  // The flags have initial values because the panel starts from a default-built snapshot, which is
  // read before the first update() arrives. A flag added without one would be indeterminate there,
  // both for its getter and for the comparison.
  struct Values {
    QString state;
    QString liveText;
    QString error;
    QString failureText;
    bool showsRetry = false;
    bool signingIn = false;
    QString signInTitle;
    bool actionsEnabled = false;
    QString generateTitle;
    std::vector<Style> styles;
    QString styleBadge;
    QString copyTitle;
    bool copied = false;
    bool showsResummarize = false;
    bool resummarizeEnabled = false;
    bool inputsChanged = false;
    QString resummarizeHelp;
    QString defaultResummarizeTitle;
    QString lastResummarizeTitle;
    QVariantList items;
    // A member added to the struct joins this comparison by itself. The items are compared element
    // by element, so a list that was built again with equal blocks does not count as a change.
    bool operator==(const Values&) const = default;
  };

  using QObject::QObject;

  const Values& values() const { return values_; }
  // Taking the snapshot by value lets a caller's temporary be moved all the way into values_
  // without copying its strings and lists.
  void update(Values values) {
    // This runs even when the snapshot turns out equal below, and it comes before the signal so
    // that a slot reading the styles finds the new ones.
    styles_.setRows(values.styles);
    if (values == values_) return;
    values_ = std::move(values);
    Q_EMIT changed();
  }

  QString state() const { return values_.state; }
  QString liveText() const { return values_.liveText; }
  QString error() const { return values_.error; }
  QString failureText() const { return values_.failureText; }
  bool showsRetry() const { return values_.showsRetry; }
  bool signingIn() const { return values_.signingIn; }
  QString signInTitle() const { return values_.signInTitle; }
  bool actionsEnabled() const { return values_.actionsEnabled; }
  QString generateTitle() const { return values_.generateTitle; }
  // Exposed as a constant property: QML keeps one list object, and a change of styles shows in its
  // rows, not in a new pointer.
  QObject* stylesObject() { return &styles_; }
  const DetailRows<Style>& styles() const { return styles_; }
  QString styleBadge() const { return values_.styleBadge; }
  QString copyTitle() const { return values_.copyTitle; }
  bool copied() const { return values_.copied; }
  bool showsResummarize() const { return values_.showsResummarize; }
  bool resummarizeEnabled() const { return values_.resummarizeEnabled; }
  bool inputsChanged() const { return values_.inputsChanged; }
  QString resummarizeHelp() const { return values_.resummarizeHelp; }
  QString defaultResummarizeTitle() const { return values_.defaultResummarizeTitle; }
  QString lastResummarizeTitle() const { return values_.lastResummarizeTitle; }
  QVariantList items() const { return values_.items; }

 Q_SIGNALS:
  void changed();

 private:
  Values values_;
  // Each entry ties a name to the function that reads that value from a Style. The names are plain
  // strings, so the compiler does not notice when one of them no longer matches its reader.
  DetailRows<Style> styles_{{{"style", [](const Style& t) { return QVariant(t.style); }},
                                {"label", [](const Style& t) { return QVariant(t.label); }}}, this};
};

}  // namespace ostrel
