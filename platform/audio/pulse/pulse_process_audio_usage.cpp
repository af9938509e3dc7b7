#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/audio/process_audio_usage.h"
#include "platform/audio/pulse/pulse_context.h"

namespace platform::audio {
namespace {

using pulse::PulseContext;

std::string property(const pa_proplist* properties, const char* key) {
  const char* value = pa_proplist_gets(properties, key);
  return value ? value : "";
}

class PulseProcessAudioUsage final : public ProcessAudioUsage {
 public:
  std::vector<AudioInputProcess> runningInputs() const override {
    auto shared = PulseContext::shared();
    if (!shared) return {};
    auto context = std::move(shared).value();
    struct Query {
      const PulseContext* owner;
      std::set<std::uint32_t> monitors;
      std::vector<AudioInputProcess> found;
      bool failed = false;
    } query{context.get(), {}, {}, false};
    PulseContext::Locker locker(*context);
    if (!context->isGood()) return {};
    context->waitFor(pa_context_get_source_info_list(context->context(), [](pa_context*, const pa_source_info* info,
                                                                           int eol, void* data) {
      auto* q = static_cast<Query*>(data);
      if (eol < 0) q->failed = true;
      if (eol == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) q->monitors.insert(info->index);
      if (eol != 0) q->owner->signal();
    }, &query));
    if (query.failed) return {};
    context->waitFor(pa_context_get_source_output_info_list(
        context->context(), [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (eol < 0) q->failed = true;
          if (eol == 0 && info != nullptr && !info->corked && !q->monitors.contains(info->source)) {
            AudioInputProcess process;
            process.pid = std::atoll(property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).c_str());
            process.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            process.appID = property(info->proplist, PA_PROP_APPLICATION_ID);
            if (process.appID.empty()) process.appID = property(info->proplist, "pipewire.access.portal.app_id");
            process.name = property(info->proplist, PA_PROP_APPLICATION_NAME);
            if (process.pid != static_cast<long long>(getpid())) q->found.push_back(std::move(process));
          }
          if (eol != 0) q->owner->signal();
        },
        &query));
    if (query.failed) return {};
    return query.found;
  }
};

}  // namespace

std::shared_ptr<ProcessAudioUsage> ProcessAudioUsage::system() { return std::make_shared<PulseProcessAudioUsage>(); }

}  // namespace platform::audio
