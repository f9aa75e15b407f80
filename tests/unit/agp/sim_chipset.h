// A simulated AGP machine for host tests: host bridges with an AGP capability and the Intel
// chipsets' aperture, table and control registers, AGP graphics cards, all in a fake
// configuration space scanned by the real PCI core. A chipset driver registered here probes
// the bridges as it would at boot.
#pragma once

#include "fake_config.h"
#include "host_kernel.h"

#include <quorv/pci.h>

#include <string>

// Where the simulated functions keep their AGP capability.
constexpr int SIM_AGP_CAP = 0xa0;
constexpr u32 SIM_APERTURE = 0xe0000000;

struct agp_sim {
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;
	pci_driver *driver = nullptr;

	bool started = false;

	// The machine is made by start(), from a test's body or SetUp (after the harness's reset).
	void start();
	~agp_sim();

	// An Intel host bridge; agp_status 0 gives it no AGP capability. The aperture-size
	// register at 0xb4 starts at apsize.
	fake_function &host_bridge(u16 device, u32 agp_status, u16 apsize = 0x00, int devfn = 0,
				   u8 agp_major = 2, u8 agp_minor = 0);
	// A display function: a VGA card with an AGP capability (agp_status 0: none).
	fake_function &card(int devfn, u32 agp_status, u16 vendor = 0x1002, u16 device = 0x5159,
			    u32 class_code = 0x030000, u8 agp_major = 2);
	// Scans the bus; then registers driver, whose probe sees every matching bridge.
	void scan();
	int register_driver(pci_driver *drv);
	pci_dev *dev(int devfn);
	u32 cfg32(int devfn, int where) { return space.fns[{0, devfn}].get32(where); }
	u16 cfg16(int devfn, int where)
	{
		u32 v = cfg32(devfn, where & ~3);
		return (u16)(v >> (8 * (where & 2)));
	}
	u8 cfg8(int devfn, int where) { return space.fns[{0, devfn}].cfg[where]; }
};

inline bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }
