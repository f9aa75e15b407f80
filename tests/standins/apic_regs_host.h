// Host register windows of the local APIC and the IO-APICs: plain register files that tests
// fill and inspect, with the few behaviours the code relies on (a read-only version register,
// EOI clearing the highest in-service bit, the IO-APIC's index/data pair).
#pragma once

#include <cstdint>

struct host_lapic {
	uint32_t regs[0x1000 / 4];
	int eois;          // EOIs written
	bool version_ro;   // the version register ignores writes (a real APIC)
	bool refill_irr;   // requests never go away (a stuck device)
	bool refill_isr;   // EOIs never clear the in-service bits
};
host_lapic &host_lapic_state();

struct host_ioapic {
	uint32_t id, version, arb;
	uint32_t redir[2 * 120];
	unsigned index;
	int writes;
};
// IO-APIC n (up to 8); the version register bounds what the kernel reads.
host_ioapic &host_ioapic_state(unsigned n);
