// LED triggers: the registry, attaching by default name and through the trigger attribute,
// firing with each LED's range, and the disk-activity trigger's blink.
#include <gtest/gtest.h>

#include "frames_world.h"
#include "host_kernel.h"
#include "timer_clock_host.h"

#include <quorv/errno.h>
#include <quorv/jiffies.h>

#include <string>

namespace {

// Each test starts from a reset host and the one frames_world of the program. That world is built
// only once, so a trigger or LED a test adds must be gone when it ends, or later attribute
// listings would change. attr and store call the attribute functions directly on the LED's device.
class LedTriggers : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = frames_up();
		ASSERT_NE(world, nullptr);
	}

	std::string attr(test_led &led)
	{
		char buf[4096];
		ssize_t n = led_trigger_show(led.cdev.dev, nullptr, buf);
		// A negative result becomes an empty string, so it never turns into a huge length.
		return std::string(buf, n > 0 ? n : 0);
	}

	ssize_t store(test_led &led, const char *text)
	{
		// The length leaves out the terminating NUL but counts a newline, so "ide-disk\n" is 9
		// bytes, the value a successful store returns.
		return led_trigger_store(led.cdev.dev, nullptr, text, strlen(text));
	}

	frames_world *world = nullptr;
};

TEST_F(LedTriggers, ASecondTriggerOfTheSameNameIsRefused)
{
	led_trigger again{};
	again.name = "ide-disk";
	EXPECT_EQ(led_trigger_register(&again), -EEXIST);
}

TEST_F(LedTriggers, AttributeListsTriggersInOrderAndSwitchesBetweenThem)
{
	led_trigger second{};
	second.name = "second";
	ASSERT_EQ(led_trigger_register(&second), 0);
	test_led led;
	led.add(world, "attr-led");

	// Brackets mark the LED's current trigger. After "none" the names follow registration order:
	// ide-disk from start-up, then second.
	EXPECT_EQ(attr(led), "[none] ide-disk second \n");
	EXPECT_EQ(store(led, "ide-disk\n"), 9);
	EXPECT_EQ(attr(led), "none [ide-disk] second \n");

	// The rows share one LED, so each after text is also the next row's starting state. One
	// trailing newline is accepted ("none\n" gives 5), two are not.
	struct {
		const char *text;
		ssize_t result;
		const char *after;
	} cases[] = {
		{"nosuch", -EINVAL, "none [ide-disk] second \n"},
		{"second\n\n", -EINVAL, "none [ide-disk] second \n"},
		{"", -EINVAL, "none [ide-disk] second \n"},
		{"second", 6, "none ide-disk [second] \n"},
		{"none\n", 5, "[none] ide-disk second \n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(store(led, c.text), c.result);
		EXPECT_EQ(attr(led), c.after);
	}
	EXPECT_EQ(led.last_set, LED_OFF);

	// second is a local object, so it has to leave the registry before the function returns.
	led.remove();
	led_trigger_unregister(&second);
}

TEST_F(LedTriggers, AnOverlongNameIsCutNotOverrun)
{
	test_led led;
	led.add(world, "long-led");
	std::string name(200, 'x');
	EXPECT_EQ(store(led, name.c_str()), -EINVAL);
	EXPECT_EQ(attr(led), "[none] ide-disk \n");
	led.remove();
}

TEST_F(LedTriggers, DefaultTriggerAttachesWhicheverRegistersFirst)
{
	test_led early;
	early.add(world, "early-led", 255, "late-trigger");
	// Nobody has registered "late-trigger" yet, so the LED waits with no trigger until the
	// registration below attaches it.
	EXPECT_EQ(early.cdev.trigger, nullptr);

	led_trigger *late = nullptr;
	led_trigger_register_simple("late-trigger", &late);
	ASSERT_NE(late, nullptr);
	EXPECT_EQ(early.cdev.trigger, late);

	test_led after;
	after.add(world, "after-led", 255, "late-trigger");
	EXPECT_EQ(after.cdev.trigger, late);

	led_trigger_event(late, LED_HALF);
	EXPECT_EQ(early.last_set, LED_HALF);
	EXPECT_EQ(after.cdev.brightness, LED_HALF);

	// Unregistering detaches the LEDs still attached and turns them off, so both are removed
	// afterwards without a trigger.
	led_trigger_unregister_simple(late);
	EXPECT_EQ(early.cdev.trigger, nullptr);
	EXPECT_EQ(early.last_set, LED_OFF);
	early.remove();
	after.remove();
}

TEST_F(LedTriggers, EventsClampToEachLedAndSpareSuspendedOnes)
{
	led_trigger *trig = nullptr;
	led_trigger_register_simple("clamp", &trig);
	test_led one, full, asleep;
	one.add(world, "one-led", 1, "clamp");
	full.add(world, "full-led", 255, "clamp");
	asleep.add(world, "asleep-led", 255, "clamp");
	asleep.cdev.flags |= LED_SUSPENDED;
	// Attaching may already have called set, so the count is compared with this value and not with
	// zero.
	int asleep_sets = asleep.sets;

	led_trigger_event(trig, LED_FULL);
	EXPECT_EQ(one.last_set, 1);
	EXPECT_EQ(full.last_set, LED_FULL);
	// A suspended LED remembers the new brightness, but its set function is not called.
	EXPECT_EQ(asleep.cdev.brightness, LED_FULL);
	EXPECT_EQ(asleep.sets, asleep_sets);

	one.remove();
	full.remove();
	asleep.remove();
	led_trigger_unregister_simple(trig);
}

TEST_F(LedTriggers, FailedRegistrationLeavesAHandleThatIsSafeToUseAndFree)
{
	led_trigger *dup = nullptr;
	led_trigger_register_simple("ide-disk", &dup);
	EXPECT_NE(host_log().find("LED trigger ide-disk failed to register (-17)"), std::string::npos);
	ASSERT_NE(dup, nullptr);
	led_trigger_event(dup, LED_FULL);
	led_trigger_unregister_simple(dup);
	led_trigger_event(nullptr, LED_FULL);

	// The real "ide-disk" is still registered.
	test_led led;
	led.add(world, "still-led");
	EXPECT_EQ(attr(led), "[none] ide-disk \n");
	led.remove();
}

TEST_F(LedTriggers, DiskActivityLightsWhileRequestsComeThenGoesOff)
{
	test_led led;
	led.add(world, "disk-led", 1, "ide-disk");
	unsigned long tick = msecs_to_jiffies(10);

	ledtrig_ide_activity();
	host_timers_advance_to(jiffies + tick);
	EXPECT_EQ(led.last_set, 1);

	// More requests keep it lit through the next timer run.
	ledtrig_ide_activity();
	ledtrig_ide_activity();
	host_timers_advance_to(jiffies + tick);
	EXPECT_EQ(led.last_set, 1);

	// No request came since the last run, so this one switches the LED off, and later periods make
	// no further set calls.
	host_timers_advance_to(jiffies + tick);
	EXPECT_EQ(led.last_set, LED_OFF);
	int sets = led.sets;
	host_timers_advance_to(jiffies + 10 * tick);
	EXPECT_EQ(led.sets, sets);
	led.remove();
}

}  // namespace
