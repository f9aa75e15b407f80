// Platform PCI on a simulated device: the driver registers only where the emulated devices were
// unplugged, the PCI core probes it on a scanned bus, its interrupt carries every store reply,
// the grant table lands in its memory window, and a failed probe gives everything back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "early_ioremap_host.h"
#include "fake_machine.h"
#include "fake_config.h"
#include "host_kernel.h"
#include "kfmt.h"
#include "store_fixture.h"

#include <asm/xen/xen_ops.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/platform.h>

namespace {

constexpr u32 PORTS = 0xc000;
constexpr unsigned int WINDOW = 16 * 4096;
constexpr unsigned int IRQ = 36;
// The memory window: "physical" memory the direct mapping reaches, so the grant entries the
// guest writes through its mapping of the window land here.
alignas(WINDOW) char window[WINDOW];

class platform_pci : public xenstore {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	pci_dev *pdev = nullptr;
	fake_function *f = nullptr;
	std::vector<unsigned long long> vias;                 // callback routes Xen was given
	std::vector<std::pair<unsigned long, unsigned long>> grant_physmap;  // frame index, gpfn
	long via_answer = 0;

	void SetUp() override
	{
		xenstore::SetUp();
		// Pages for the grant table's free lists.
		fake_machine::build({.dma = 256, .normal = 768, .high = 0});
		xen_domain_type = XEN_HVM_DOMAIN;
		xen_have_vector_callback = 0;
		xen_platform_pci_unplug = XEN_UNPLUG_ALL_NICS;
		platform_mmio_alloc = 0;
		host_early_ioremap().direct_ioremap = true;
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
		xensim::sim().unknown = [this](const xensim::call &c) -> long {
			if (c.op == __HYPERVISOR_hvm_op && c.args[0] == HVMOP_set_param) {
				auto *p = (xen_hvm_param *)c.args[1];
				if (p->index == HVM_PARAM_CALLBACK_IRQ) {
					vias.push_back(p->value);
					return via_answer;
				}
			}
			if (c.op == __HYPERVISOR_memory_op && c.args[0] == XENMEM_add_to_physmap) {
				auto *x = (xen_add_to_physmap *)c.args[1];
				if (x->space == XENMAPSPACE_grant_table) {
					grant_physmap.push_back({x->idx, x->gpfn});
					return 0;
				}
			}
			return -ENOSYS;
		};
		space.add(0, PCI_DEVFN(0, 0), 0x8086, 0x1237, 0x06000002);
		f = &space.add(0, PCI_DEVFN(3, 0), 0x5853, 0x0001, 0xff800001);
		f->bar(0x10, PORTS, 0x100, 0x1);
		f->bar(0x14, (u32)host_phys_of(window), WINDOW, 0x8);
		f->set8(PCI_INTERRUPT_LINE, IRQ);
		f->set8(PCI_INTERRUPT_PIN, 1);
		set_irq_chip_and_handler_name(IRQ, &dummy_irq_chip, handle_edge_irq, "platform");
	}
	static void unregister_driver()
	{
		if (device_driver *drv = driver_find("xen-platform-pci", &pci_bus_type)) {
			put_driver(drv);
			pci_unregister_driver(to_pci_driver(drv));
		}
	}
	void TearDown() override
	{
		// While the store's replies can still arrive through the device's interrupt.
		drop_watches();
		unregister_driver();
		if (pdev && irq_to_desc(IRQ)->action)
			free_irq(IRQ, pdev);
		if (pdev)
			pci_dev_put(pdev);
		remove_pci_buses();
		fake_space = nullptr;
		xen_platform_pci_unplug = 0;
		xen_have_vector_callback = 0;
		xenstore::TearDown();
	}
	// The boot survey: the bus scanned, the firmware's BARs placed, the devices added for
	// drivers to find.
	void scan()
	{
		pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		ASSERT_NE(bus, nullptr);
		pdev = pci_get_slot(bus, PCI_DEVFN(3, 0));
		ASSERT_NE(pdev, nullptr);
		for (int bar = 0; bar < 2; bar++) {
			if (pci_resource_start(pdev, bar)) {
				ASSERT_EQ(pci_claim_resource(pdev, bar), 0);
			}
		}
		pci_bus_add_devices(bus);
	}
	// Back to an empty PCI core, for the next scan in the same test.
	void rescan_ready()
	{
		unregister_driver();
		pci_dev_put(pdev);
		pdev = nullptr;
		remove_pci_buses();
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	// From here on events reach the guest only through the device's interrupt.
	void events_through_the_interrupt()
	{
		xensim::sim().deliver = [] {
			// The line is edge-triggered and the handler runs with interrupts off: an event
			// raised meanwhile is found by the running upcall's loop, not by a nested one.
			static thread_local bool in_handler;
			if (in_handler)
				return;
			in_handler = true;
			unsigned long flags;
			local_irq_save(flags);
			irq_desc *desc = irq_to_desc(IRQ);
			desc->handle_irq(IRQ, desc);
			local_irq_restore(flags);
			in_handler = false;
		};
	}
	// What a probe registered, so that the next probe can register it again.
	static void drop_watches()
	{
		if (watched("control/shutdown"))
			unregister_xenbus_watch(&shutdown_watch);
		if (watched("control/sysrq"))
			unregister_xenbus_watch(&sysrq_watch);
		if (watched("device"))
			unregister_xenbus_watch(&fe_watch);
	}
	static bool range_free(resource *tree, u32 start, u32 len)
	{
		resource *r = __request_region(tree, start, len, "probe", 0);
		if (r)
			__release_region(tree, start, len);
		return r != nullptr;
	}
	bool claims_free()
	{
		return range_free(&ioport_resource, PORTS, 0x100) &&
		       range_free(&iomem_resource, (u32)host_phys_of(window), WINDOW);
	}
};

TEST_F(platform_pci, ProbedDeviceCarriesEventsGrantTableAndStoreDevices)
{
	xensim::store_write("backend/vfb/0/0/state", "1");
	xensim::store_write("device/vfb/0/backend-id", "0");
	xensim::store_write("device/vfb/0/backend", "backend/vfb/0/0");
	xensim::store_write("device/vfb/0/state", "1");
	scan();
	events_through_the_interrupt();
	ASSERT_EQ(platform_pci_module_init(), 0);
	ASSERT_NE(pdev->dev.driver, nullptr) << "the PCI core matched 5853:0001";
	EXPECT_GT(pdev->enable_cnt.counter, 0);

	irqaction *action = irq_to_desc(IRQ)->action;
	ASSERT_NE(action, nullptr);
	EXPECT_EQ(action->handler, do_hvm_evtchn_intr);
	EXPECT_EQ(action->flags, 0x821ul);
	EXPECT_STREQ(action->name, "xen-platform-pci");
	EXPECT_EQ(vias, std::vector<unsigned long long>{0x0100000000001800ull}) << "INTx of 00:03.0, pin A";

	// The grant table from the window's start: the first frame placed there, entries written
	// through the window.
	EXPECT_EQ(xen_hvm_resume_frames, (unsigned long)host_phys_of(window));
	EXPECT_EQ(platform_mmio_alloc, 4096ul * xensim::sim().cfg.max_grant_frames);
	ASSERT_FALSE(grant_physmap.empty());
	EXPECT_EQ(grant_physmap[0], std::make_pair(0ul, (unsigned long)(host_phys_of(window) >> 12)));
	int ref = gnttab_grant_foreign_access(0, 0x4321, 1);
	ASSERT_GE(ref, NR_RESERVED_ENTRIES);
	const grant_entry &e = ((const grant_entry *)window)[ref];
	EXPECT_EQ(e.frame, 0x4321u);
	EXPECT_EQ(e.flags, GTF_permit_access | GTF_readonly);
	gnttab_end_foreign_access(ref, 1, 0);

	// The store's replies came through the interrupt: the devices were found and the control
	// watches set.
	xenbus_device *fb = xenbus_device_find("device/vfb/0", &xenbus_frontend.bus);
	ASSERT_NE(fb, nullptr);
	put_device(&fb->dev);
	ASSERT_TRUE(wait_for([] { return watched("control/shutdown") && watched("control/sysrq"); }));
	EXPECT_FALSE(claims_free());

	// Resume gives Xen the same route again; a refusal is reported.
	ASSERT_EQ(platform_pci_resume(pdev), 0);
	via_answer = -EINVAL;
	EXPECT_EQ(platform_pci_resume(pdev), -EINVAL);
	EXPECT_NE(host_log().find("xen-platform-pci 0000:00:03.0: platform_pci_resume failure!"), std::string::npos);
	EXPECT_EQ(vias.size(), 3u);
	EXPECT_EQ(vias[1], vias[0]);
}

TEST_F(platform_pci, CallbackRouteIsTheLegacyLineOrNoneWithAVector)
{
	struct {
		const char *what;
		unsigned int line;
		int vector;
		std::vector<unsigned long long> vias;
		bool irq_requested;
	} cases[] = {
		{"a legacy line is used directly", 11, 0, {11}, true},
		{"Xen's callback vector needs neither", 11, 1, {}, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		f->set8(PCI_INTERRUPT_LINE, (u8)c.line);
		set_irq_chip_and_handler_name(c.line, &dummy_irq_chip, handle_edge_irq, "platform");
		xen_have_vector_callback = c.vector;
		platform_mmio_alloc = 0;
		vias.clear();
		scan();
		ASSERT_EQ(platform_pci_module_init(), 0);
		ASSERT_NE(pdev->dev.driver, nullptr);
		EXPECT_EQ(vias, c.vias);
		EXPECT_EQ(irq_to_desc(c.line)->action != nullptr, c.irq_requested);
		EXPECT_EQ(platform_pci_resume(pdev), 0);
		EXPECT_EQ(vias.size(), c.vias.size() * 2);
		if (c.irq_requested)
			free_irq(c.line, pdev);
		ASSERT_TRUE(wait_for([] { return watched("control/shutdown") && watched("control/sysrq"); }));
		drop_watches();
		rescan_ready();
	}
}

TEST_F(platform_pci, FailedProbeGivesBackWhatItClaimed)
{
	struct {
		const char *what;
		bool no_window;
		bool window_taken;
		long via_answer;
		int result;
		const char *message;
	} cases[] = {
		{"no memory window", true, false, 0, -ENOENT, "xen-platform-pci 0000:00:03.0: no resources found"},
		{"window held by another driver", false, true, 0, -EBUSY, "xen-platform-pci 0000:00:03.0: MEM I/O resource"},
		{"Xen refuses the route", false, false, -EINVAL, -EINVAL,
		 "xen-platform-pci 0000:00:03.0: Unable to set the evtchn callback err=-22"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		host_log_clear();
		if (c.no_window) {
			f->set32(0x14, 0);
			f->writable32(0x14, 0);
		} else {
			f->bar(0x14, (u32)host_phys_of(window), WINDOW, 0x8);
		}
		via_answer = c.via_answer;
		platform_mmio_alloc = 0;
		scan();
		resource *taken = c.window_taken
			? __request_region(&iomem_resource, (u32)host_phys_of(window), WINDOW, "other", 0) : nullptr;
		ASSERT_EQ(platform_pci_module_init(), 0);
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
		EXPECT_NE(host_log().find(kfmt("probe of 0000:00:03.0 failed with error %d", c.result)), std::string::npos);
		EXPECT_EQ(pdev->dev.driver, nullptr);
		EXPECT_EQ(pdev->enable_cnt.counter, 0) << "disabled again";
		EXPECT_EQ(irq_to_desc(IRQ)->action, nullptr) << "no handler left behind";
		if (taken)
			__release_region(&iomem_resource, (u32)host_phys_of(window), WINDOW);
		if (!c.no_window) {
			EXPECT_TRUE(claims_free());
		}
		EXPECT_FALSE(watched("control/shutdown"));
		rescan_ready();
	}
}

TEST_F(platform_pci, DriverStaysAwayWithoutTheUnplug)
{
	xen_platform_pci_unplug = 0;
	scan();
	EXPECT_EQ(platform_pci_module_init(), -ENODEV);
	EXPECT_EQ(pdev->dev.driver, nullptr);
	EXPECT_EQ(driver_find("xen-platform-pci", &pci_bus_type), nullptr);
}

}  // namespace
