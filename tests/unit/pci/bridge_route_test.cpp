// A device behind PCI bridges routed through the IO-APIC: its pin swizzles up, bridge by
// bridge, until the MP table lists that very pin; an entry for another pin of the same slot is
// no route. Found through the real enumeration and the real enabling hook.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <asm/io_apic.h>
#include <quorv/pci_x86.h>

#include <string.h>

#include <string>

namespace {

// The MP table the cases share: the bridge 00:05.0 by its pins A and C, and one device on
// bus 1 by its pin B only (the firmware lists what it knows of each slot, no more).
struct mp_table {
	mpc_intsrc saved[MAX_IRQ_SOURCES];
	int entries = mp_irq_entries, skip = skip_ioapic_setup;
	unsigned long irqs = io_apic_irqs;
	mp_table()
	{
		memcpy(saved, mp_irqs, sizeof(saved));
		mp_irq_entries = 0;
		add(0, 5, 0, 16);
		add(0, 5, 2, 18);
		add(1, 6, 1, 19);
		skip_ioapic_setup = 0;
		io_apic_irqs = ~0UL;
	}
	~mp_table()
	{
		memcpy(mp_irqs, saved, sizeof(saved));
		mp_irq_entries = entries;
		skip_ioapic_setup = skip;
		io_apic_irqs = irqs;
	}
	void add(int bus, int slot, int pin, int irq)
	{
		mpc_intsrc &e = mp_irqs[mp_irq_entries++];
		e = {};
		e.irqtype = mp_INT;
		e.srcbus = (unsigned char)bus;
		e.srcbusirq = (unsigned char)(slot << 2 | pin);
		e.dstirq = (unsigned char)irq;
	}
};

void bridge(quirk_world &w, int busnr, int slot, int secondary)
{
	fake_function &f = w.add(PCI_DEVFN(slot, 0), 0x1b36, 0x0001, 0x06040000, PCI_HEADER_TYPE_BRIDGE, busnr);
	f.set8(PCI_PRIMARY_BUS, (u8)busnr);
	f.set8(PCI_SECONDARY_BUS, (u8)secondary);
	f.set8(PCI_SUBORDINATE_BUS, 2);
	f.set8(PCI_INTERRUPT_PIN, 1);
}

TEST(BridgeRoute, PinSwizzlesUpToTheBridgePinTheMpTableLists)
{
	struct {
		int slot;
		char pin;
		bool nested;      // behind a second bridge, 01:02.0, on bus 2
		char route_pin;   // the pin the route was found for, 0: none
		const char *via;  // the bridge it was found at, null: the device's own entry
		int irq;
	} cases[] = {
		// The boot tests' second edu: slot 4 puts its pin A on the bridge's pin A.
		{4, 'A', false, 'A', "0000:00:05.0", 16},
		{0, 'A', false, 'A', "0000:00:05.0", 16},
		{7, 'B', false, 'A', "0000:00:05.0", 16},
		{3, 'B', false, 'A', "0000:00:05.0", 16},
		{2, 'A', false, 'C', "0000:00:05.0", 18},
		{1, 'B', false, 'C', "0000:00:05.0", 18},
		// The boot tests' first edu: slot 3 puts pin A on the bridge's pin D, which the table
		// does not list.
		{3, 'A', false, 0, nullptr, 0},
		{1, 'A', false, 0, nullptr, 0},
		{6, 'D', false, 0, nullptr, 0},
		// The device's own entry.
		{6, 'B', false, 'B', nullptr, 19},
		// Its slot is listed for pin B only: pin A goes on to the bridge's pin C.
		{6, 'A', false, 'C', "0000:00:05.0", 18},
		// Two bridges: 02:02.0 pin A is 01:02.0's pin C, and that is 00:05.0's pin A.
		{2, 'A', true, 'A', "0000:00:05.0", 16},
		// 02:03.0 pin A is 01:02.0's pin D, which is 00:05.0's pin B.
		{3, 'A', true, 0, nullptr, 0},
	};
	for (auto &c : cases) {
		std::string what = std::string(c.nested ? "02:" : "01:") + std::to_string(c.slot) + " INT " + c.pin;
		SCOPED_TRACE(what);
		quirk_world w;
		mp_table mp;
		bridge(w, 0, 5, 1);
		int busnr = 1;
		if (c.nested) {
			bridge(w, 1, 2, 2);
			busnr = 2;
		}
		w.add(PCI_DEVFN(c.slot, 0), 0x1234, 0x11e8, 0x00ff0000, 0, busnr).set8(PCI_INTERRUPT_PIN, (u8)(c.pin - 'A' + 1));
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(c.slot, 0), busnr);
		ASSERT_NE(d, nullptr);
		ASSERT_TRUE(io_apic_assign_pci_irqs());
		host_log_clear();
		EXPECT_EQ(pirq_enable_irq(d), 0);
		char line[128];
		std::string name = pci_name(d);
		if (!c.route_pin) {
			EXPECT_EQ(d->irq, 0u);
			snprintf(line, sizeof(line), "pci %s: can't find IRQ for PCI INT %c; probably buggy MP table", name.c_str(), c.pin);
			EXPECT_TRUE(w.logged(line)) << host_log();
			EXPECT_FALSE(w.logged("using bridge")) << host_log();
			continue;
		}
		EXPECT_EQ(d->irq, (unsigned)c.irq);
		if (c.via) {
			snprintf(line, sizeof(line), "pci %s: using bridge %s INT %c to get IRQ %d", name.c_str(), c.via,
				c.route_pin, c.irq);
			EXPECT_TRUE(w.logged(line)) << host_log();
		} else {
			EXPECT_FALSE(w.logged("using bridge")) << host_log();
		}
		snprintf(line, sizeof(line), "pci %s: PCI->APIC IRQ transform: INT %c -> IRQ %d", name.c_str(), c.route_pin,
			c.irq);
		EXPECT_TRUE(w.logged(line)) << host_log();
		EXPECT_FALSE(w.logged("can't find IRQ")) << host_log();
	}
}

}  // namespace
