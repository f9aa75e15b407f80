// The NMI's reason, read from the system control port, decides who hears of it: a memory
// parity or system error goes to a memory-error driver when one is counted.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/ptrace.h>
#include <asm/traps.h>
#include <quorv/edac.h>

#include <cstdint>
#include <string>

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

}  // namespace
