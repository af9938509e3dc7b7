/*
 * Answers the detail screen's queries from public fields that a test sets, and notes the commands
 * it receives in public vectors and counters that the test reads back. Commands don't feed back
 * into the queries: a summarize, for example, leaves the summary errors and live texts as they
 * were, so a test sets the outcome itself. The two Drive requests can also be held open: with
 * holdDrive set they suspend in one shared queue, and each finishDrive() call lets one of them run
 * on.
 */
#pragma once

#include <coroutine>
#include <map>
#include <utility>

#include "ui/detail/detail_environment.h"

namespace ostrel::testing {

// The recorder, session, models and desktop as plain fields; every call is recorded.
class FakeDetailEnvironment : public DetailEnvironment {
 public:
  struct Trim {
    std::string id;
    double start = 0;
    double end = 0;
  };
  struct Export {
    std::string id;
    AudioExporter::Track track;
    std::filesystem::path url;
  };
  struct Copy {
    std::optional<std::string> html;
    std::string plain;
  };

  long long drivePublishVersion() const override { return driveVersion; }
  std::optional<std::string> summaryError(const std::string& id) const override { return lookup(summaryErrors, id); }
  std::optional<std::string> liveSummaryText(const std::string& id) const override { return lookup(liveTexts, id); }

  void renameRecording(const std::string& id, const std::string& typed) override { renames.push_back({id, typed}); }
  void enqueueRetranscription(const std::string& id) override { retranscriptions.push_back(id); }
  void redoSpeakerLabels(const std::string& id) override { relabels.push_back(id); }
  void applySpeakerEdit(const std::string& id, const SpeakerEdit& edit) override { edits.push_back({id, edit}); }
  void summarize(const std::string& id, std::optional<SummaryStyle> style) override { summaries.push_back({id, style}); }
  void cancelSummary(const std::string& id) override { summaryCancels.push_back(id); }
  void exportAudio(const std::string& id, AudioExporter::Track track, const std::filesystem::path& url) override {
    exports.push_back({id, track, url});
  }
  void trimRecording(const std::string& id, double start, double end) override { trims.push_back({id, start, end}); }
  // QCoro tasks start running at the call, so the id is already in publishes when this returns,
  // even if the request is then held. That lets a test look at the screen while the publish is
  // still under way.
  QCoro::Task<void> publishNow(std::string id) override {
    publishes.push_back(id);
    co_await release();
  }
  QCoro::Task<void> retryDriveStore(std::string id) override {
    retries.push_back(id);
    co_await release();
  }
  // The same answer is given for every recording and transcript; set source to nullopt to play a
  // recording with nothing to diarize from.
  std::optional<DiarizationAudioSource> chooseDiarizationSource(const std::string&, const Transcript&) const override {
    return source;
  }

  SignIn signInState() const override { return signIn; }
  bool showsSignInNotice() const override { return signInNotice; }
  // Only the count changes. signIn keeps its value, so a test that needs the signed-in state
  // afterwards assigns it.
  QCoro::Task<void> signInSession() override {
    ++sessionSignIns;
    co_return;
  }
  QCoro::Task<void> signInRecorder() override {
    ++recorderSignIns;
    co_return;
  }
  QCoro::Task<platform::Result<std::vector<std::string>, std::string>> extractTerms(std::string notes) override {
    extractions.push_back(notes);
    co_return extractResult;
  }
  bool diarizationModelReady() const override { return modelReady; }
  bool diarizationModelObtainable() const override { return modelObtainable; }
  std::string transcriptionUnavailableReason() const override { return transcriptionUnavailable; }
  QCoro::Task<CalendarResult> calendarEvents(platform::Date, platform::Date) override { co_return calendar; }
  // The request is recorded even when acceptRelink is false, so a refused relink still shows up in
  // relinks.
  bool relinkRecordingEvent(const std::string& id, const std::optional<CalendarEvent>& event) override {
    relinks.push_back({id, event});
    return acceptRelink;
  }

  void openURL(const std::string& url) override { openedURLs.push_back(url); }
  void revealFolder(const std::filesystem::path& folder) override { revealed.push_back(folder); }
  // The callback runs before this call returns, with nullopt unless a test has set
  // savePanelAnswer.
  void presentSavePanel(const std::string& suggestedName,
                        std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    suggestedNames.push_back(suggestedName);
    chosen(savePanelAnswer);
  }
  void copyToClipboard(const std::optional<std::string>& html, const std::string& plain) override {
    copies.push_back({html, plain});
  }
  void exportDiagnostics() override { ++diagnosticsExports; }
  bool isExportingDiagnostics() const override { return exportingDiagnostics; }

  // Holds publishNow and retryDriveStore until finishDrive().
  // Resumes the earliest held request.
  void finishDrive() {
    // With nothing held this does nothing. Otherwise order is first in, first out across both
    // kinds of request: after a held publish and then a held retry, the first call resumes the
    // publish and the second the retry.
    if (pending.empty()) return;
    auto handle = pending.front();
    // The handle leaves the queue before it is resumed, because the resumed coroutine may run on
    // into code that queues another request or calls finishDrive() again. Still at the front, it
    // could be resumed twice.
    pending.erase(pending.begin());
    handle.resume();
  }

  // Held or finished Drive requests don't advance this; a test raises it to play a changed publish
  // state.
  long long driveVersion = 0;
  std::map<std::string, std::string> summaryErrors, liveTexts;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> retranscriptions, relabels, summaryCancels, publishes, retries, openedURLs, extractions;
  std::vector<std::pair<std::string, SpeakerEdit>> edits;
  std::vector<std::pair<std::string, std::optional<SummaryStyle>>> summaries;
  std::vector<Export> exports;
  std::vector<Trim> trims;
  std::optional<DiarizationAudioSource> source = DiarizationAudioSource::speaker;
  SignIn signIn = SignIn::signedIn;
  bool signInNotice = false;
  int sessionSignIns = 0, recorderSignIns = 0;
  platform::Result<std::vector<std::string>, std::string> extractResult = std::vector<std::string>{};
  bool modelReady = true;
  bool modelObtainable = true;
  std::string transcriptionUnavailable;
  CalendarResult calendar = std::vector<CalendarEvent>{};
  std::vector<std::pair<std::string, std::optional<CalendarEvent>>> relinks;
  bool acceptRelink = true;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::string> suggestedNames;
  std::optional<std::filesystem::path> savePanelAnswer;
  std::vector<Copy> copies;
  int diagnosticsExports = 0;
  bool exportingDiagnostics = false;
  // Read when a request reaches its await. Clearing it later doesn't release requests already
  // queued; those still need finishDrive().
  bool holdDrive = false;

 private:
  // Awaited by both Drive requests. When holdDrive is false, await_ready returns true and the
  // coroutine goes on without suspending, so the task is complete when the call returns. It keeps
  // a plain pointer, so the environment must outlive the await.
  struct Release {
    FakeDetailEnvironment* env;
    bool await_ready() const noexcept { return !env->holdDrive; }
    void await_suspend(std::coroutine_handle<> handle) { env->pending.push_back(handle); }
    void await_resume() const noexcept {}
  };
  Release release() { return Release{this}; }
  // An id without an entry gives nullopt, while an entry holding an empty string is returned as a
  // present value.
  static std::optional<std::string> lookup(const std::map<std::string, std::string>& map, const std::string& id) {
    auto found = map.find(id);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::coroutine_handle<>> pending;
};

}  // namespace ostrel::testing
