// Running one initcall: the result is passed on, the state an initcall must not change is
// restored, and what went wrong is reported.
#include <gtest/gtest.h>

#include <string>

#include "host_kernel.h"

#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>

namespace {

int returns_zero() { return 0; }
int returns_nodev() { return -ENODEV; }
int returns_nomem() { return -ENOMEM; }
int leaves_preemption_off()
{
	// Nothing lowers the count again, so only do_one_initcall can bring it back to the value it
	// had before the call.
	current_thread_info()->preempt_count += 2;
	return 0;
}
int leaves_interrupts_off()
{
	local_irq_disable();
	return 0;
}
// Both imbalances come with a failing result, so one report has to carry three parts.
int leaves_both()
{
	leaves_preemption_off();
	local_irq_disable();
	return -EIO;
}

class initcall : public testing::Test {
protected:
	// The flag is global, so a test that turns it on would otherwise change the reports in the
	// next one.
	void TearDown() override { initcall_debug = 0; }

	static bool reported(const char *what)
	{
		// Callers pass the text up to its space and newline, so "error code -12 \n" matches only
		// when no further part follows the code.
		return host_log().find(std::string("returned with ") + what) != std::string::npos;
	}
};

TEST_F(initcall, ResultIsPassedOnAndOnlyFailuresAreReportedUnderDebug)
{
	struct {
		initcall_t fn;
		int debug, result;
		const char *report;  // null: no "returned with" line
	} cases[] = {
		{returns_zero, 0, 0, nullptr},
		{returns_nomem, 0, -ENOMEM, nullptr},
		{returns_nomem, 1, -ENOMEM, "error code -12 \n"},
		{returns_nodev, 1, -ENODEV, nullptr},
	};
	for (auto &c : cases) {
		// The log accumulates. Without this, the report from the -ENOMEM row would still be found
		// in the -ENODEV row, which expects none.
		host_log_clear();
		initcall_debug = c.debug;
		EXPECT_EQ(do_one_initcall(c.fn), c.result);
		if (c.report)
			EXPECT_TRUE(reported(c.report)) << host_log();
		else
			EXPECT_EQ(host_log().find("returned with"), std::string::npos) << host_log();
	}
}

TEST_F(initcall, DebugNamesTheCallBeforeAndAfter)
{
	initcall_debug = 1;
	do_one_initcall(returns_zero);
	std::string log = host_log();
	EXPECT_NE(log.find("calling  "), std::string::npos) << log;
	EXPECT_NE(log.find(" returned 0 after "), std::string::npos) << log;
}

TEST_F(initcall, UnbalancedStateIsRestoredAndReported)
{
	int before = preempt_count();
	EXPECT_EQ(do_one_initcall(leaves_preemption_off), 0);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_TRUE(reported("preemption imbalance \n")) << host_log();

	host_log_clear();
	EXPECT_EQ(do_one_initcall(leaves_interrupts_off), 0);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(reported("disabled interrupts \n")) << host_log();

	host_log_clear();
	// The two imbalances are reported without this flag, but the error code is not, and the
	// combined line below needs all three.
	initcall_debug = 1;
	EXPECT_EQ(do_one_initcall(leaves_both), -EIO);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_TRUE(reported("error code -5 preemption imbalance disabled interrupts \n")) << host_log();
}

}  // namespace
