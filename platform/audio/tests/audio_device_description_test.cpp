/*
 * Checks how a device description is printed, how a bus name becomes a transport label, and how a
 * description is read from the sound server. The first two tests work on plain values. The last
 * one needs a running server with a default source and a sink named "vspk", and compares what
 * read() returns with what the PulseAudio context reports for the same device.
 */
#include "platform/audio/audio_device_description.h"

#include <gtest/gtest.h>

#include "platform/audio/pulse/pulse_context.h"

namespace platform::audio {
namespace {

TEST(AudioDeviceDescription, LogDescriptionWritesNilForEveryAbsentValue) {
  AudioDeviceDescription empty;
  empty.deviceID = 7;
  EXPECT_EQ(empty.logDescription(), "id=7 name=nil uid=nil transport=nil nominal=nil");

  // The rate 44100.9 has to print as 44100, so the fraction is cut off, not rounded.
  const AudioDeviceDescription full{42, "Built-in Mic", "alsa_input.pci", "BuiltIn", 44100.9};
  EXPECT_EQ(full.logDescription(), "id=42 name=Built-in Mic uid=alsa_input.pci transport=BuiltIn nominal=44100Hz");
}

TEST(AudioDeviceDescription, TransportLabelsFromTheBus) {
  const std::pair<const char*, const char*> cases[] = {
      {"usb", "USB"}, {"bluetooth", "Bluetooth"}, {"pci", "BuiltIn"}, {"", "Virtual"}, {"firewire", "firewire"}};
  for (const auto& [bus, label] : cases) EXPECT_EQ(transportLabel(bus), label) << bus;
}

TEST(AudioDeviceDescription, ReadsTheDefaultSourceAndLeavesAnUnknownDeviceEmpty) {
  auto context = pulse::PulseContext::shared();
  ASSERT_TRUE(context.hasValue()) << context.error().description;
  auto source = (*context)->defaultSource();
  ASSERT_TRUE(source.has_value());

  const auto described = AudioDeviceDescription::read(source->index, AudioDeviceKind::input);
  EXPECT_EQ(described.deviceID, source->index);
  EXPECT_EQ(described.uid, source->name);
  EXPECT_EQ(described.name, source->description);
  EXPECT_EQ(described.transport, "Virtual");
  EXPECT_EQ(described.nominalSampleRate, double(source->sampleRate));

  auto sink = (*context)->sinkByName("vspk");
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(AudioDeviceDescription::read(sink->index, AudioDeviceKind::output).uid, "vspk");

  // An index the server is not expected to have. The result must equal a description with nothing
  // but the id set, so a failed lookup still tells which device was asked for.
  const auto unknown = AudioDeviceDescription::read(999999, AudioDeviceKind::input);
  AudioDeviceDescription nothingRead;
  nothingRead.deviceID = 999999;
  EXPECT_EQ(unknown, nothingRead);
}

}  // namespace
}  // namespace platform::audio
