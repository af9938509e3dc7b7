/*
 * Fills an audio device description over the shared sound-server connection, and returns it with
 * only the id set when the connection or the device cannot be had.
 */
#include "platform/audio/audio_device_description.h"
#include "platform/audio/pulse/pulse_context.h"

namespace platform::audio {

AudioDeviceDescription AudioDeviceDescription::read(std::uint32_t deviceID, AudioDeviceKind kind) {
  AudioDeviceDescription description;
  description.deviceID = deviceID;
  auto context = pulse::PulseContext::shared();
  if (!context) return description;
  const auto device = kind == AudioDeviceKind::input ? (*context)->sourceByIndex(deviceID)
                                                     : (*context)->sinkByIndex(deviceID);
  if (!device) return description;
  if (!device->description.empty()) description.name = device->description;
  if (!device->name.empty()) description.uid = device->name;
  // Set for every device that was found: an empty bus becomes "Virtual" here, while an empty name
  // or description stays absent.
  description.transport = transportLabel(device->bus);
  if (device->sampleRate > 0) description.nominalSampleRate = double(device->sampleRate);
  return description;
}

}  // namespace platform::audio
