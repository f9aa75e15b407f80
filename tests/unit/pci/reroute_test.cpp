// A device behind a bridge that reroutes to its boot interrupt is looked up on the bridge's
// own pin, found through the real enumeration and the bridge's fix-up.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/pci_x86.h>

namespace {

void bridge(quirk_world &w, int busnr, int slot, u16 vendor, u16 device, int secondary)
{
	fake_function &f = w.add(PCI_DEVFN(slot, 0), vendor, device, 0x06040000, PCI_HEADER_TYPE_BRIDGE, busnr);
	f.set8(PCI_PRIMARY_BUS, (u8)busnr);
	f.set8(PCI_SECONDARY_BUS, (u8)secondary);
	f.set8(PCI_SUBORDINATE_BUS, 2);
}

TEST(IrqReroute, LookupStartsAtTheReroutingBridgeWithTheSwizzledPin)
{
	struct {
		const char *what;
		u16 top_device;  // the bridge at 00:03.0, Intel
		int reroute;     // noioapicreroute
		bool nested;     // a plain bridge 01:01.0 between it and the device
		int start_bus, start_devfn, pin;
	} cases[] = {
		{"plain bridge", 0x0001, 0, false, 1, PCI_DEVFN(5, 0), 1},
		{"rerouting bridge", 0x0329, 0, false, 0, PCI_DEVFN(3, 0), 2},
		{"rerouting switched off", 0x0329, 1, false, 1, PCI_DEVFN(5, 0), 1},
		{"rerouting bridge two levels up", 0x0329, 0, true, 0, PCI_DEVFN(3, 0), 3},
	};
	for (auto &c : cases) {
		quirk_world w;
		noioapicquirk = 0;
		noioapicreroute = c.reroute;
		bridge(w, 0, 3, 0x8086, c.top_device, 1);
		int busnr = 1;
		if (c.nested) {
			bridge(w, 1, 1, 0x1b36, 0x0001, 2);
			busnr = 2;
		}
		w.add(PCI_DEVFN(5, 0), 0x1234, 0x11e8, 0x00ff0000, 0, busnr).set8(PCI_INTERRUPT_PIN, 2);
		w.scan();
		pci_fixup_device(pci_fixup_final, w.dev(PCI_DEVFN(3, 0)));
		pci_dev *d = w.dev(PCI_DEVFN(5, 0), busnr);
		ASSERT_NE(d, nullptr) << c.what;
		int pin = 1;
		pci_dev *at = pci_irq_reroute_start(d, &pin);
		EXPECT_EQ(at->bus->number, c.start_bus) << c.what;
		EXPECT_EQ(at->devfn, (unsigned)c.start_devfn) << c.what;
		EXPECT_EQ(pin, c.pin) << c.what;
	}
	// A device on the root bus is its own start.
	quirk_world w;
	w.add(PCI_DEVFN(5, 0), 0x1234, 0x11e8, 0x00ff0000);
	w.scan();
	int pin = 0;
	EXPECT_EQ(pci_irq_reroute_start(w.dev(PCI_DEVFN(5, 0)), &pin), w.dev(PCI_DEVFN(5, 0)));
	EXPECT_EQ(pin, 0);
}

}  // namespace
