#pragma once

#include <QObject>
#include <QString>

namespace ostrel {

class AppState;
class WorklogStore;

// The sheet that asks for calendar-write consent while the store needs it. It follows the
// store's phase and keeps nothing of its own. Main thread.
class WorklogConsentSheetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isPresented READ isPresented NOTIFY changed)
  Q_PROPERTY(bool showsDenial READ showsDenial NOTIFY changed)
  Q_PROPERTY(bool isConsenting READ isConsenting NOTIFY changed)

 public:
  WorklogConsentSheetModel(WorklogStore& store, AppState& appState, QObject* parent = nullptr);

  bool isPresented() const;
  bool showsDenial() const;
  bool isConsenting() const;

  // "閉じる" and Escape: refused while consenting.
  Q_INVOKABLE void close();
  // "Google で許可…" and Return: refused while consenting.
  Q_INVOKABLE void grant();
  // Any other dismissal of the sheet.
  Q_INVOKABLE void dismissed();

 Q_SIGNALS:
  void changed();

 private:
  WorklogStore& store_;
  AppState& appState_;
};

namespace WorklogConsentTexts {
inline constexpr const char* kTitle = "カレンダーへの書き込み";
inline constexpr const char* kExplanation =
    "工数をカレンダーに登録するには、Google カレンダーへの書き込みを許可してください。登録する予定は非公開・空き時間で入るため、ほかの人には中身が見えません。";
inline constexpr const char* kDenied =
    "書き込みが許可されませんでした。Google の画面でカレンダーの項目にチェックを入れて許可してください。";
inline constexpr const char* kGrant = "Google で許可…";
}  // namespace WorklogConsentTexts

}  // namespace ostrel
