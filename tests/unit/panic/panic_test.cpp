// Panic, warnings, the oops end marker and the taint mask.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include <quorv/debug_locks.h>
#include <quorv/dmi.h>
#include <quorv/moduleparam.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/ring_buffer.h>
#include <quorv/sprintf.h>

namespace {

// Checks the taint mask, the text of warning and oops reports, and what panic does on its way
// down, by comparing the captured log and the kernel's own globals. Those globals outlive a test,
// so the fixture puts three of them back around each taint test, while the warning and oops tests
// restore by hand what they change. Report tests read the trace identifiers back out of the log to
// follow their sequence. Panic runs inside death tests, so it ends a child process and leaves this
// one as it was.
class taint : public testing::Test {
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		debug_locks = 1;
		oops_in_progress = 0;
		console_loglevel = 7;
	}
};

TEST_F(taint, LettersInBitOrderWithSpacesForClearBits)
{
	EXPECT_STREQ(print_tainted(), "Not tainted");
	add_taint(TAINT_WARN);
	// The literals join into the nine-character prefix, eight spaces, "W" and a space: ten
	// columns, one for each bit from 1 to 10.
	EXPECT_STREQ(print_tainted(), "Tainted: " "        " "W" " ");
	add_taint(TAINT_FORCED_MODULE);
	add_taint(TAINT_DIE);
	add_taint(TAINT_CRAP);
	// The letters follow bit order, not the order of the calls: "W" was added first but stands
	// behind "F" and "D".
	EXPECT_STREQ(print_tainted(), "Tainted: F     D WC");
	for (unsigned bit = 1; bit <= 10; bit++) {
		SCOPED_TRACE(bit);
		// Clears the mask directly, because add_taint() adds to what is there and this pass
		// expects one letter alone.
		tainted_mask = 0;
		add_taint(bit);
		EXPECT_EQ(strlen(print_tainted()), 19u);
		// Bit 1 lands at index 9, just behind the prefix; bit 7 lands at index 15 and must be "D".
		EXPECT_EQ(print_tainted()[8 + bit], "FSRMBUDAWC"[bit - 1]);
		EXPECT_EQ(test_taint(bit), 1);
		EXPECT_EQ(get_taint(), 1ul << bit);
		// The fixture resets around the whole test, not between bits, so the loop puts these back
		// itself.
		debug_locks = 1;
		oops_in_progress = 0;
		console_loglevel = 7;
	}
}

TEST_F(taint, OnlyTrustBreakingTaintsSwitchLockDebuggingOff)
{
	add_taint(TAINT_WARN);
	add_taint(TAINT_CRAP);
	EXPECT_EQ(debug_locks, 1);
	EXPECT_EQ(host_log(), "");

	add_taint(TAINT_DIE);
	EXPECT_EQ(debug_locks, 0);
	add_taint(TAINT_BAD_PAGE);
	// The whole log is compared, so this also shows that the second such taint, finding
	// debug_locks already 0, adds no second line.
	EXPECT_EQ(host_log(), "<4>Disabling lock debugging due to kernel taint\n");
	EXPECT_EQ(host_taints(), (1ul << TAINT_WARN) | (1ul << TAINT_CRAP) | (1ul << TAINT_DIE) |
					 (1ul << TAINT_BAD_PAGE));
}

// The identifier of the last end marker in the log.
unsigned long long last_trace_id(const std::string &log)
{
	size_t at = log.rfind("---[ end trace ");
	EXPECT_NE(at, std::string::npos);
	// The marker's fixed text is 15 characters long, and the identifier behind it is 16 hex
	// digits.
	return strtoull(log.substr(at + 15, 16).c_str(), nullptr, 16);
}

TEST(warning, ReportEndsWithTheTraceMarkerAndTaints)
{
	warn_slowpath_fmt("drivers/x.c", 42, "bad state %d\n", 7);
	std::string log = host_log();
	const std::string head = "<4>------------[ cut here ]------------\n<4>WARNING: at drivers/x.c:42 ";
	EXPECT_EQ(log.compare(0, head.size(), head), 0) << log;
	// "()" ends the site line, so this match ties the message to the line directly below it.
	size_t reason = log.find("()\n<4>bad state 7\n");
	EXPECT_NE(reason, std::string::npos) << log;
	EXPECT_LT(reason, log.find("Call Trace:"));
	char marker[64];
	// oops_id still holds the identifier just printed, so the marker can be rebuilt from it.
	snprintf(marker, sizeof(marker), "<4>---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
	// Keeps the subtraction below from wrapping round when the log is shorter than the marker.
	ASSERT_GT(log.size(), strlen(marker));
	EXPECT_EQ(log.substr(log.size() - strlen(marker)), marker);
	EXPECT_EQ(host_warnings(), 1);
	EXPECT_TRUE(test_taint(TAINT_WARN));

	// The next report gets the next identifier.
	unsigned long long first = last_trace_id(log);
	WARN_ON(true);
	EXPECT_EQ(last_trace_id(host_log()), first + 1);
	EXPECT_EQ(host_warnings(), 2);
	// Leaving an oops prints an end marker too and uses up an identifier, but it is not counted as
	// a warning.
	oops_exit();
	EXPECT_EQ(last_trace_id(host_log()), first + 2);
	EXPECT_EQ(host_warnings(), 2);
}

TEST(warning, NamesTheMachineWhenTheFirmwareTablesDo)
{
	const char *saved = dmi_ident[DMI_PRODUCT_NAME];
	dmi_ident[DMI_PRODUCT_NAME] = "Test Board 7";
	warn_slowpath_null("mm/y.c", 9);
	// Put back before the checks, since the table is shared with later tests.
	dmi_ident[DMI_PRODUCT_NAME] = saved;
	std::string log = host_log();
	size_t site = log.find("<4>WARNING: at mm/y.c:9 ");
	size_t name = log.find("()\n<4>Hardware name: Test Board 7\n");
	EXPECT_NE(site, std::string::npos) << log;
	EXPECT_NE(name, std::string::npos) << log;
	EXPECT_LT(site, name);
	EXPECT_LT(name, log.find("Call Trace:"));
}

TEST(oops, PrintsFreelyWithoutPause)
{
	ASSERT_EQ(pause_on_oops, 0);
	int locks = debug_locks;
	tracing_on();
	oops_enter();
	EXPECT_FALSE(tracing_is_on());  // the records before the oops stay as they were
	EXPECT_EQ(oops_may_print(), 1);
	oops_exit();
	EXPECT_EQ(oops_may_print(), 1);
	EXPECT_EQ(debug_locks, 0);
	// oops_exit() leaves lock debugging off, and this test has no fixture to restore it.
	debug_locks = locks;
	tracing_on();
	oops_in_progress = 0;
	console_loglevel = 7;
}

// Writes to stderr because that is the stream a death test matches against.
int notified(notifier_block *, unsigned long event, void *msg)
{
	fprintf(stderr, "notifier %lu: %s\n", event, (const char *)msg);
	return NOTIFY_DONE;
}

void panic_with_notifier()
{
	static notifier_block nb = {notified, nullptr, 0};
	atomic_notifier_chain_register(&panic_notifier_list, &nb);
	panic("disk %s failed: %d", "hda", -5);
}

TEST(panic_death, PrintsTheMessageAndCallsTheNotifiers)
{
	// The three pieces must come in this order: the notifier's line with the finished message, the
	// logged line with its level, then the same text without one.
	EXPECT_DEATH(panic_with_notifier(),
		"notifier 0: disk hda failed: -5\n.*"
		"<0>Kernel panic - not syncing: disk hda failed: -5\n.*"
		"\nKernel panic - not syncing: disk hda failed: -5");
}

TEST(panic_death, StackProtectorFailureNamesTheDamagedFunction)
{
	EXPECT_DEATH(__stack_chk_fail(), "stack-protector: Kernel stack is corrupted in: [0-9a-f]+");
}

TEST(panic, TimeoutIsTheBuiltInParameterPanic)
{
	bool found = false;
	for (kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (strcmp(kp->name, "panic") == 0) {
			found = true;
			// The record points at the variable itself, so "panic=" on the command line writes
			// panic_timeout.
			EXPECT_EQ(kp->arg, &panic_timeout);
		}
	}
	EXPECT_TRUE(found);
	EXPECT_EQ(panic_timeout, 0) << "waits for ever unless panic= says otherwise";
}

}  // namespace
