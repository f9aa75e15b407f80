// A small world for quirk-hook tests: fake functions on bus 0 (and the buses behind bridges),
// scanned through the real enumeration (which runs the early and header phases), the kernel
// log and the simulated ports reset, and every global the hooks change put back afterwards.
#pragma once

#include "early_ioremap_host.h"
#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <quorv/irq.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/pci_irq_quirks.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include <string>

struct quirk_globals {
	int noioapicquirk_ = noioapicquirk, noioapicreroute_ = noioapicreroute, msi = pci_msi_enable;
	int lo = via_vlink_dev_lo, hi = via_vlink_dev_hi, d3 = pci_pm_d3_delay, sis = sis_apic_bug;
	int ioapics = nr_ioapics, affinity = no_irq_affinity, irqdebug = noirqdebug;
	unsigned long hpet = hpet_address, forced = force_hpet_address;
	int force_user = hpet_force_user, resume_type = force_hpet_resume_type;
	u8 msi_disable = hpet_msi_disable;
	~quirk_globals()
	{
		noioapicquirk = noioapicquirk_;
		noioapicreroute = noioapicreroute_;
		pci_msi_enable = msi;
		via_vlink_dev_lo = lo;
		via_vlink_dev_hi = hi;
		pci_pm_d3_delay = d3;
		sis_apic_bug = sis;
		nr_ioapics = ioapics;
		no_irq_affinity = affinity;
		noirqdebug = irqdebug;
		hpet_address = hpet;
		force_hpet_address = forced;
		hpet_force_user = force_user;
		force_hpet_resume_type = resume_type;
		hpet_msi_disable = msi_disable;
	}
};

struct quirk_world {
	quirk_globals saved;
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_bus *bus = nullptr;

	// ops: a stand-in for the fake space's own accessors (a device model on top of it).
	explicit quirk_world(const pci_ops *ops = &fake_pci_ops) : ops_(ops)
	{
		host_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		pcibus_class_init();
		pci_driver_init();
		host_early_ioremap().direct_ioremap = true;
	}
	~quirk_world()
	{
		remove_pci_buses();
		fake_space = nullptr;
	}
	fake_function &add(int devfn, u16 vendor, u16 device, u32 class_rev, u8 hdr_type = 0, int busnr = 0)
	{
		return space.add(busnr, devfn, vendor, device, class_rev, hdr_type);
	}
	// Scans (early and header phases run) and adds the devices.
	void scan()
	{
		bus = pci_scan_bus_parented(nullptr, 0, ops_, &sysdata);
		pci_bus_add_devices(bus);
	}
	pci_dev *dev(int devfn, int busnr = 0)
	{
		pci_dev *d = pci_get_bus_and_slot(busnr, devfn);
		pci_dev_put(d);
		return d;
	}
	bool logged(const std::string &line) const { return host_log().find(line) != std::string::npos; }

private:
	const pci_ops *ops_;
};
