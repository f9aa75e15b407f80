// The NMI's reason, read from the system control port, decides who hears of it: a memory
// parity or system error goes to a memory-error driver when one is counted.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "ioport_host.h"
#include "rcu_host.h"

#include <asm/ptrace.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <quorv/edac.h>
#include <quorv/kdebug.h>
#include <quorv/notifier.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(nmi_reason, OnlyASystemErrorIsReportedToTheMemoryErrorDriver)
{
	struct {
		const char *what;
		uint8_t reason;
		int handlers;
		int asserted;
		bool dazed;
	} cases[] = {
		{"system error, a driver counted", 0x80, 1, 1, false},
		{"system error, no driver", 0x80, 0, 0, true},
		{"no reason bit (an injected NMI)", 0x00, 1, 0, true},
	};
	pt_regs regs = {};
	for (const auto &c : cases) {
		host_io_reset();
		host_log_clear();
		uint8_t reason = c.reason;
		host_io_register(0x61, 1, [&](int, int) { return (uint32_t)reason; },
				 [&](int, int, uint32_t v) { reason = (uint8_t)v; });
		edac_handlers.counter = c.handlers;
		int before = edac_err_assert;
		do_nmi(&regs, 0);
		EXPECT_EQ(edac_err_assert - before, c.asserted) << c.what;
		EXPECT_EQ(host_log().find("Dazed and confused") != std::string::npos, c.dazed) << c.what;
	}
	edac_handlers.counter = 0;
	host_io_reset();
}

// After a system error the NMI line is re-armed through the CMOS index port, under the index
// lock: taken when free, and when the NMI came in the middle of this CPU's own register access,
// left held with that access's index selected again.
TEST(nmi_reason, NmiLineReArmedUnderTheCmosIndexLock)
{
	struct {
		const char *what;
		unsigned long lock;  // cmos_lock when the NMI comes
		std::vector<uint32_t> indexes;
	} cases[] = {
		{"lock free", 0, {0x8f, 0x0f}},
		{"this CPU amid reading register 0x0a", (1u << 8) | 0x0a, {0x8f, 0x0f, 0x0a}},
	};
	pt_regs regs = {};
	for (const auto &c : cases) {
		host_io_reset();
		host_log_clear();
		uint8_t reason = 0x80;
		host_io_register(0x61, 1, [&](int, int) { return (uint32_t)reason; },
				 [&](int, int, uint32_t v) { reason = (uint8_t)v; });
		std::vector<uint32_t> indexes;
		std::vector<unsigned long> locks;
		host_io_register(0x70, 2, [](int, int) { return 0u; }, [&](int port, int, uint32_t v) {
			if (port == 0x70) {
				indexes.push_back(v);
				locks.push_back((unsigned long)cmos_lock);
			}
		});
		cmos_lock = c.lock;
		do_nmi(&regs, 0);
		EXPECT_EQ(indexes, c.indexes) << c.what;
		for (unsigned long held : locks)
			EXPECT_EQ(held >> 8, 1u) << c.what;  // held by CPU 0 at every selection
		EXPECT_EQ(cmos_lock, c.lock) << c.what;
	}
	cmos_lock = 0;
	host_io_reset();
}

int depth_seen = -1;

int record_nmi_depth(notifier_block *, unsigned long val, void *)
{
	if (val == DIE_NMI_IPI)
		depth_seen = host_rcu_nmi_depth();
	return NOTIFY_DONE;
}

// The handlers of an NMI run inside an RCU NMI section: an NMI on an idle CPU may read
// RCU-protected data, and grace periods must wait for it.
TEST(nmi_reason, HandlersRunInsideAnRcuNmiSection)
{
	host_io_reset();
	host_io_register(0x61, 1, [](int, int) { return 0u; }, [](int, int, uint32_t) {});
	notifier_block nb = {record_nmi_depth, nullptr, 0};
	ASSERT_EQ(register_die_notifier(&nb), 0);
	pt_regs regs = {};
	depth_seen = -1;
	do_nmi(&regs, 0);
	unregister_die_notifier(&nb);
	host_io_reset();
	EXPECT_EQ(depth_seen, 1);
	EXPECT_EQ(host_rcu_nmi_depth(), 0);
}

}  // namespace
