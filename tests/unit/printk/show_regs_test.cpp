// The cross-CPU register dump: this CPU dumps at once, the others when their NMI arrives, and
// a request that is still pending after its timeout is reported.
#include "log_fixture.h"

#include <asm/ptrace.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/spinlock.h>

extern "C" cpumask_t nmi_show_regs_cpus;

namespace {

class show_regs_dump : public log_fixture {
protected:
	void SetUp() override
	{
		log_fixture::SetUp();
		saved_jiffies = jiffies;
		jiffies = 5000;
		set_cpu_online(1, true);
		set_cpu_online(2, true);
		cpumask_clear(&nmi_show_regs_cpus);
	}
	void TearDown() override
	{
		set_cpu_online(1, false);
		set_cpu_online(2, false);
		cpumask_clear(&nmi_show_regs_cpus);
		jiffies = saved_jiffies;
		log_fixture::TearDown();
	}
	unsigned long saved_jiffies = 0;
	pt_regs frame{};
	pt_regs *const regs = &frame;
};

TEST_F(show_regs_dump, EveryOnlineCpuDumpsOnce)
{
	nmi_show_regs(regs, 0);
	EXPECT_EQ(host_log().find("<4>----------- IPI show regs -----------\n"), 0u);
	EXPECT_EQ(nmi_show_regs_cpus.bits[0], 0x6ul) << "the others are pending";

	host_log_clear();
	EXPECT_EQ(do_nmi_show_regs(regs, 2), 1);
	EXPECT_EQ(do_nmi_show_regs(regs, 2), 0) << "its bit is cleared";
	EXPECT_EQ(do_nmi_show_regs(regs, 0), 0);
	EXPECT_NE(host_log().find("IPI show regs"), std::string::npos);
	EXPECT_EQ(nmi_show_regs_cpus.bits[0], 0x2ul);

	// Within 100 ms a new request is ignored; after it the lost CPUs are named.
	host_log_clear();
	jiffies = jiffies + HZ / 10 - 1;
	nmi_show_regs(regs, 0);
	EXPECT_EQ(host_log(), "");
	jiffies = jiffies + 2;
	nmi_show_regs(regs, 0);
	EXPECT_EQ(host_log().find("<4>previous show regs lost IPI to: 1 \n"), 0u) << host_log();
}

TEST_F(show_regs_dump, NmiContextSkipsTheDumpWhileTheLogIsLocked)
{
	nmi_show_regs(regs, 0);
	host_log_clear();
	unsigned long flags;
	spin_lock_irqsave(&logbuf_lock, flags);
	int handled = do_nmi_show_regs(regs, 1);
	spin_unlock_irqrestore(&logbuf_lock, flags);
	EXPECT_EQ(handled, 1);
	EXPECT_EQ(host_log(), "");
}

}  // namespace
