// SPDX-License-Identifier: MIT
// The idle logout device on a scripted keyboard and a fake clock: when the
// run ends, whichever way the program waits (short waits between clock
// ticks, or one read that waits for ever), what starts the idle time again
// and what does not.
#include "console/idle_logout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/scripted_device_testing.h"

namespace velmorin {
namespace {

constexpr int64_t kLimitMs = 20000;
// Never reached: the script must not run dry, or the scripted device would
// stop the wait itself.
constexpr int64_t kFarAway = 3'600'000;

struct Ending {
  int64_t at_ms = -1;  // when the logout came; -1: it never did
  int status = 0;
  bool ctrl_break = true;
  std::vector<int64_t> keys_read;  // when each key was taken
};

// Runs `program` on a device with a 20 s idle time until the logout.
Ending RunUntilLogout(const std::function<void(ScriptedDevice&)>& script,
                      const std::function<void(ConsoleDevice&, Ending&, FakeClock&)>& program) {
  FakeClock clock;
  ScriptedDevice keys(clock);
  script(keys);
  keys.KeyAfter(kFarAway, 'z');
  IdleLogoutDevice device(keys, clock, kLimitMs);
  Ending ending;
  try {
    program(device, ending, clock);
  } catch (const ConsoleStop& stop) {
    ending.at_ms = clock.MonotonicMs();
    ending.status = stop.status;
    ending.ctrl_break = stop.ctrl_break;
  }
  return ending;
}

// The menu's way: a wait of up to a second for the clock, a key when one waits.
void MenuWaits(ConsoleDevice& device, Ending& ending, FakeClock& clock) {
  for (int i = 0; i < 100000; ++i) {
    if (device.KeyReady() || device.WaitForKey(1000)) {
      device.ReadKey();
      ending.keys_read.push_back(clock.MonotonicMs());
    }
  }
}

// The password prompt's way: one read after another, each waiting for ever.
void PromptReads(ConsoleDevice& device, Ending& ending, FakeClock& clock) {
  for (int i = 0; i < 100000; ++i) {
    device.ReadKey();
    ending.keys_read.push_back(clock.MonotonicMs());
  }
}

TEST(IdleLogoutDevice, EndsTheRunAtTheIdleTimeAfterTheLastKey) {
  const struct {
    const char* name;
    std::function<void(ScriptedDevice&)> script;
    int64_t logout_at;
    std::vector<int64_t> keys_read;
  } cases[] = {
      {"no key at all", [](ScriptedDevice&) {}, 20000, {}},
      {"a key at 15 s", [](ScriptedDevice& k) { k.KeyAfter(15000, 'a'); }, 35000, {15000}},
      {"keys at 5 s and 25 s",
       [](ScriptedDevice& k) {
         k.KeyAfter(5000, 'a');
         k.KeyAfter(20000, 'b');
       },
       45000,
       {5000, 25000}},
      {"a key 1 ms before the end",
       [](ScriptedDevice& k) { k.KeyAfter(19999, 'a'); },
       39999,
       {19999}},
      {"a key at the very end wins over the logout",
       [](ScriptedDevice& k) { k.KeyAfter(20000, 'a'); },
       40000,
       {20000}},
      {"an extended key counts once, as one key",
       [](ScriptedDevice& k) { k.KeyAfter(3000, 0, 80); },
       23000,
       {3000}},
      {"a click at 15 s renews it as a key does, though no key is read",
       [](ScriptedDevice& k) { k.MouseAfter(15000, MouseAction::kClick, 28, 10); },
       35000,
       {}},
      {"wake-ups without a key (status answers) neither end nor renew it",
       [](ScriptedDevice& k) {
         for (int i = 0; i < 30; ++i) k.WakeAfter(700);
       },
       20000,
       {}},
      {"a wake-up just before the end, then a key after it",
       [](ScriptedDevice& k) {
         k.WakeAfter(19990);
         k.KeyAfter(5, 'a');
       },
       39995,
       {19995}},
  };
  for (const auto& c : cases) {
    using Program = void (*)(ConsoleDevice&, Ending&, FakeClock&);
    const std::pair<const char*, Program> ways[] = {{"menu", MenuWaits}, {"prompt", PromptReads}};
    for (const auto& [way, program] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + way);
      const Ending ending = RunUntilLogout(c.script, program);
      EXPECT_EQ(ending.at_ms, c.logout_at);
      EXPECT_EQ(ending.status, kIdleLogoutStatus);
      EXPECT_FALSE(ending.ctrl_break) << "no ^C is printed for a logout";
      EXPECT_EQ(ending.keys_read, c.keys_read);
    }
  }
}

// A key typed while the program pauses is waiting when the pause ends: it
// is read, however long the pause; only then does the logout come.
TEST(IdleLogoutDevice, AKeyThatWaitsIsReadEvenAfterTheTime) {
  FakeClock clock;
  ScriptedDevice keys(clock);
  keys.KeyAfter(10000, 'a');
  keys.KeyAfter(kFarAway, 'z');
  IdleLogoutDevice device(keys, clock, kLimitMs);
  device.Sleep(30000);  // not cut short by the logout
  EXPECT_EQ(clock.MonotonicMs(), 30000);
  EXPECT_TRUE(device.WaitForKey(1000));
  EXPECT_EQ(device.ReadKey(), (PcKey{'a', 0}));
  EXPECT_FALSE(device.WaitForKey(19999));
  EXPECT_THROW(device.WaitForKey(1), ConsoleStop);
  EXPECT_EQ(clock.MonotonicMs(), 50000);
}

// A pause that ends past the time, with no key waiting: the first wait
// after it ends the run at once, without waiting at all.
TEST(IdleLogoutDevice, APauseOverTheTimeEndsTheRunAtTheNextWait) {
  FakeClock clock;
  ScriptedDevice keys(clock);
  keys.KeyAfter(kFarAway, 'z');
  IdleLogoutDevice device(keys, clock, kLimitMs);
  device.Sleep(25000);
  EXPECT_FALSE(device.KeyReady());
  EXPECT_THROW(device.WaitForKey(0), ConsoleStop);
  EXPECT_EQ(clock.MonotonicMs(), 25000);
}

// The time counts from the device's making, not from the clock's zero.
TEST(IdleLogoutDevice, CountsFromWhenItIsMade) {
  FakeClock clock;
  clock.Advance(7000);
  ScriptedDevice keys(clock);
  keys.KeyAfter(kFarAway, 'z');
  IdleLogoutDevice device(keys, clock, kLimitMs);
  EXPECT_FALSE(device.WaitForKey(19999));
  EXPECT_THROW(device.ReadKey(), ConsoleStop);
  EXPECT_EQ(clock.MonotonicMs(), 27000);
}

}  // namespace
}  // namespace velmorin
