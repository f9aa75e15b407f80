// The NMI's reason, read from the system control port, decides who hears of it: a memory
// parity or system error goes to a memory-error driver when one is counted.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/ptrace.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <quorv/edac.h>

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

TEST(nmi_reason, RearmingTheLineSharesTheCmosIndexWithTheClock)
{
	struct {
		const char *what;
		unsigned long held;  // cmos_lock as the NMI finds it
		std::vector<uint32_t> index_writes;
	} cases[] = {
		{"nobody reads the clock: the lock is taken and given back", 0,
		 {0x8f, 0x0f}},
		{"it interrupted this CPU's read of register 0x0e: that index is put back", (1ul << 8) | 0x0e,
		 {0x8f, 0x0f, 0x0e}},
	};
	pt_regs regs = {};
	for (const auto &c : cases) {
		host_io_reset();
		host_log_clear();
		uint8_t reason = 0x80;  // a system error: the line is re-armed
		std::vector<uint32_t> writes;
		host_io_register(0x61, 1, [&](int, int) { return (uint32_t)reason; },
				 [&](int, int, uint32_t v) { reason = (uint8_t)v; });
		host_io_register(0x70, 2, [](int, int) { return 0u; }, [&](int port, int, uint32_t v) {
			if (port == 0x70)
				writes.push_back(v);
		});
		cmos_lock = c.held;
		do_nmi(&regs, 0);
		EXPECT_EQ(writes, c.index_writes) << c.what;
		EXPECT_EQ(cmos_lock, c.held) << c.what;
	}
	cmos_lock = 0;
	host_io_reset();
}

}  // namespace
