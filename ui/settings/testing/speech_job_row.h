#pragma once

#include <QVariantMap>

#include "platform/speech/asset_inventory.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/speech_job_rows.h"

namespace ostrel::testing {

// A job's row of the settings screen's cards, by the names QML reads its roles with.
inline QVariantMap speechJobRow(const SettingsViewModel& settings, platform::speech::SpeechJob job) {
  const SpeechJobRows& rows = settings.speechJobs();
  const QModelIndex index = rows.index(SpeechJobRows::rowOf(job));
  QVariantMap row;
  const auto names = rows.roleNames();
  for (auto it = names.begin(); it != names.end(); ++it) row.insert(QString::fromUtf8(it.value()), rows.data(index, it.key()));
  return row;
}

}  // namespace ostrel::testing
