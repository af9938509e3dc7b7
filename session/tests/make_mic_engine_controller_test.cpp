/*
 * Checks that two calls of makeMicEngineController hand their engine factories different serial
 * queues, that a blocked queue does not delay the other one, and that a queue still runs work
 * after its controller is gone. The factory callback stores each queue's address, which lets the
 * test post to the queues directly.
 */
#include "session/control/make_mic_engine_controller.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/audio/testing/fake_input_engine.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/strand.h"

namespace ostrel {
namespace {

TEST(MakeMicEngineController, EachControllerGetsAQueueOfItsOwnThatOutlivesIt) {
  platform::ManualClock clock;
  std::vector<std::shared_ptr<platform::audio::FakeInputEngine::Script>> scripts;
  std::vector<platform::SerialExecutor*> queues;
  auto make = [&] {
    return makeMicEngineController(clock, [&](platform::SerialExecutor& queue) {
      queues.push_back(&queue);
      scripts.push_back(std::make_shared<platform::audio::FakeInputEngine::Script>(clock, queue));
      return platform::audio::FakeInputEngine::factory(scripts.back());
    });
  };
  auto first = make();
  auto second = make();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(queues.size(), 2u);
  ASSERT_NE(queues[0], queues[1]);
  auto* strand = dynamic_cast<platform::Strand*>(queues[0]);
  ASSERT_NE(strand, nullptr);
  EXPECT_EQ(strand->label(), "com.ostrel.recorder.mic.engine");

  // An engine call stuck on the first recording's queue does not hold up the next one.
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  // The task holds its own copy of the shared future and blocks this queue until unblock is set.
  queues[0]->post([unblocked] { unblocked.wait(); });
  std::promise<void> ran;
  queues[1]->post([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  unblock.set_value();

  // Work a released controller left behind still finds its queue.
  first.reset();
  std::promise<void> late;
  // queues[0] is a bare pointer used after its controller was reset, so this post depends on the
  // queue living longer.
  queues[0]->post([&late] { late.set_value(); });
  EXPECT_EQ(late.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace ostrel
