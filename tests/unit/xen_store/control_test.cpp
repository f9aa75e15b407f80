// The tool stack's requests through control/shutdown and control/sysrq, carried out by the
// guest's watches: power-off, reboot, ignored requests, SysRq keys with a transaction
// conflict, and the save (suspend) ending in a new domain, cancelled or as a checkpoint, with
// the vcpu's record in the shared page or moved into the guest's per-CPU data.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"
#include "store_fixture.h"
#include "power_requests_host.h"

#include <asm/pgtable.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/cpumask.h>
#include <quorv/gfp.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/manage.h>

namespace {

class xen_control : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		shutting_down = SHUTDOWN_INVALID;
		ASSERT_EQ(xen_setup_shutdown_event(), 0);
		ASSERT_TRUE(wait_for([] { return watched("control/shutdown") && watched("control/sysrq"); }));
		settle();
	}
	void TearDown() override
	{
		unregister_xenbus_watch(&shutdown_watch);
		unregister_xenbus_watch(&sysrq_watch);
		shutting_down = SHUTDOWN_INVALID;
		xenstore::TearDown();
	}
	static std::string node(const std::string &path)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		auto it = xensim::store().nodes.find(path);
		return it == xensim::store().nodes.end() ? "<none>" : it->second;
	}
};

TEST_F(xen_control, ShutdownRequestsAreAcknowledgedAndCarriedOut)
{
	static const struct {
		const char *request;
		int shutting_down;
		size_t poweroffs;
		int ctrl_alt_dels;
		const char *message;
	} cases[] = {
		{"poweroff", SHUTDOWN_POWEROFF, 1, 0, nullptr},
		{"halt", SHUTDOWN_POWEROFF, 1, 0, nullptr},
		{"reboot", SHUTDOWN_POWEROFF, 0, 1, nullptr},
		{"standby", SHUTDOWN_INVALID, 0, 0, "Ignoring shutdown request: standby"},
	};
	for (const auto &c : cases) {
		shutting_down = SHUTDOWN_INVALID;
		host_power() = host_power_record();
		host_log_clear();
		xensim::request_shutdown(c.request);
		settle();
		EXPECT_EQ(node("control/shutdown"), "") << c.request << ": acknowledged";
		EXPECT_EQ(shutting_down, c.shutting_down) << c.request;
		EXPECT_EQ(host_power().poweroffs, std::vector<bool>(c.poweroffs, false)) << c.request << ": orderly, not forced";
		EXPECT_EQ(host_power().ctrl_alt_dels, c.ctrl_alt_dels) << c.request;
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.request;
		}
	}

	// A request in progress swallows the next.
	shutting_down = SHUTDOWN_POWEROFF;
	host_power() = host_power_record();
	xensim::request_shutdown("poweroff");
	settle();
	EXPECT_TRUE(host_power().poweroffs.empty());
	EXPECT_EQ(node("control/shutdown"), "poweroff") << "left for when the guest can act on it";
}

TEST_F(xen_control, SysrqKeysAreConsumedOnceEvenAfterAConflict)
{
	xensim::store().force_conflicts = 1;
	xensim::request_sysrq('m');
	settle();
	EXPECT_EQ(node("control/sysrq"), "") << "cleared: a NUL key is no text";
	EXPECT_EQ(host_power().sysrq_keys, "m") << "injected once";

	// The guest's own clearing comes back as a NUL key: nothing more happens.
	xensim::request_sysrq('\0');
	settle();
	EXPECT_EQ(host_power().sysrq_keys, "m");

	host_log_clear();
	xensim::store_remove("control/sysrq");
	settle();
	EXPECT_NE(host_log().find("Unable to read sysrq code in control/sysrq"), std::string::npos);
}

// Saves run with Xen translating the guest's frames: the shared-info page is then the guest's
// own frame, where a host program can reach it, instead of a fixed mapping of Xen's page.
class xen_suspend : public xen_control {
protected:
	void SetUp() override
	{
		xen_control::SetUp();
		fake_machine::build({.dma = 256, .normal = 768, .high = 0});
		ASSERT_EQ(gnttab_init(), 0);
		xen_features[XENFEAT_auto_translated_physmap] = 1;
		saved_shared_info = xen_start_info->shared_info;
		xen_start_info->shared_info = __pa(xensim::shared());
		saved_placement = have_vcpu_info_placement;
		have_vcpu_info_placement = 0;  // the vcpu's record stays in the shared page
	}
	void TearDown() override
	{
		if (mapped_va)
			swapper_pg_dir[pgd_index(mapped_va)] = saved_pgd;
		{
			std::lock_guard<std::recursive_mutex> g(xensim::lock());
			xensim::sim().placed.clear();
			xensim::sim().unknown = nullptr;
		}
		per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
		have_vcpu_info_placement = saved_placement;
		xen_features[XENFEAT_auto_translated_physmap] = 0;
		xen_start_info->shared_info = saved_shared_info;
		HYPERVISOR_shared_info = xensim::shared();
		xen_control::TearDown();
	}
	// Asks for a save and waits until the guest runs again.
	void suspend()
	{
		int before = xensim::tools().suspends;
		xensim::request_shutdown("suspend");
		ASSERT_TRUE(wait_for([&] { return xensim::tools().suspends == before + 1; }));
		ASSERT_TRUE(wait_for([] { return shutting_down == SHUTDOWN_INVALID; }));
		settle();
	}
	// The store is still reachable and the control watch still fires.
	void still_controllable()
	{
		host_log_clear();
		xensim::request_shutdown("standby");
		ASSERT_TRUE(wait_for([] { return host_log().find("Ignoring shutdown request: standby") != std::string::npos; }));
	}
	// Maps va in the kernel's page directory to a new frame (Xen translates, so the tables
	// hold the guest's own frame numbers); TearDown gives the directory entry back.
	void map_kernel_page(unsigned long va)
	{
		auto next = [](u64 &entry) {
			if (!(entry & _PAGE_PRESENT))
				entry = (u64)page_to_pfn(alloc_page(GFP_KERNEL | GFP_ZERO)) << PAGE_SHIFT | _PAGE_PRESENT | _PAGE_RW;
			return __va((unsigned long)(entry & XEN_PTE_MFN_MASK));
		};
		mapped_va = va;
		saved_pgd = swapper_pg_dir[pgd_index(va)];
		auto *pmds = (pmd_t *)next(swapper_pg_dir[pgd_index(va)].pgd);
		auto *ptes = (pte_t *)next(pmds[pmd_index(va)].pmd);
		ptes[pte_index(va)].pte = 0;
		next(ptes[pte_index(va)].pte);
	}
	unsigned long saved_shared_info;
	int saved_placement;
	unsigned long mapped_va = 0;
	pgd_t saved_pgd;
};

TEST_F(xen_suspend, InANewDomainEverythingIsBoundAgain)
{
	size_t watch_requests = 0;
	for (const auto &l : xensim::store().log)
		watch_requests += l == "WATCH control/shutdown";
	suspend();
	EXPECT_TRUE(xensim::tools().shared_info_unmapped);
	EXPECT_EQ(xensim::sim().grant_unmaps, 1);
	EXPECT_EQ(HYPERVISOR_shared_info, xensim::shared()) << "mapped again";
	size_t now = 0;
	for (const auto &l : xensim::store().log)
		now += l == "WATCH control/shutdown";
	EXPECT_EQ(now, watch_requests + 1) << "the new store learns the watches again";
	EXPECT_NE(host_log().find("suspending xenstore..."), std::string::npos);
	still_controllable();
}

// A new domain has forgotten where the guest moved its vcpu's record, and holds no context
// for a vcpu that was down at the save.
TEST_F(xen_suspend, InANewDomainTheVcpuRecordIsMovedAgainAndDownVcpusNeedAContext)
{
	vcpu_info *copy = &per_cpu(xen_vcpu_info, 0);
	map_kernel_page((unsigned long)copy);
	const u64 frame = arbitrary_virt_to_mfn(copy);
	int registrations = 0;
	xensim::sim().unknown = [&](const xensim::call &c) -> long {
		if (c.op != __HYPERVISOR_vcpu_op || c.args[0] != VCPUOP_register_vcpu_info)
			return -ENOSYS;
		auto *rec = (const u32 *)c.args[2];  // mfn (64 bits), offset
		if (((u64)rec[1] << 32 | rec[0]) != frame || rec[2] != ((unsigned long)copy & ~PAGE_MASK))
			return -EINVAL;
		auto vcpu = (unsigned int)c.args[1];
		*copy = xensim::shared()->vcpu_info[vcpu];  // Xen moves the record's state along
		xensim::sim().placed[vcpu] = copy;
		registrations++;
		return 0;
	};
	have_vcpu_info_placement = 1;
	xen_vcpu_setup(0);
	ASSERT_EQ(per_cpu(xen_vcpu, 0), copy);
	cpumask_set_cpu(1, &xen_cpu_initialized_map);  // was up once, down at the save

	suspend();
	EXPECT_EQ(registrations, 2);
	EXPECT_EQ(per_cpu(xen_vcpu, 0), copy);
	EXPECT_EQ(have_vcpu_info_placement, 1);
	EXPECT_TRUE(cpumask_equal(&xen_cpu_initialized_map, cpu_online_mask)) << "cpu 1 gives its context again";
	still_controllable();  // events reach the record the guest reads
}

TEST_F(xen_suspend, ACancelledSaveOrACheckpointKeepsTheOldBindings)
{
	for (auto outcome : {xensim::suspend_outcome::cancelled, xensim::suspend_outcome::checkpoint}) {
		xensim::tools().outcome = outcome;
		size_t log_before = xensim::store().log.size();
		std::vector<xensim::port> ports = xensim::sim().ports;
		suspend();
		EXPECT_TRUE(xensim::tools().shared_info_unmapped);
		EXPECT_EQ(HYPERVISOR_shared_info, xensim::shared()) << "mapped again all the same";
		ASSERT_EQ(xensim::sim().ports.size(), ports.size()) << "no event channel bound again";
		for (size_t i = xensim::store().log.size(), j = log_before; j < i; j++)
			EXPECT_NE(xensim::store().log[j].rfind("WATCH control", 0), 0u) << "no watch sent again";
		still_controllable();
	}
	EXPECT_EQ(xensim::sim().grant_unmaps, 2);
}

TEST_F(xen_suspend, TwoRequestsInQuickSuccessionSuspendOnce)
{
	// Both writes land before the watch thread sees the first.
	static std::atomic<bool> hold;
	static xenbus_watch blocker;
	hold = true;
	blocker.node = "hold";
	blocker.callback = [](xenbus_watch *, const char **, unsigned int) {
		while (hold)
			std::this_thread::yield();
	};
	xensim::tools().outcome = xensim::suspend_outcome::cancelled;
	ASSERT_EQ(register_xenbus_watch(&blocker), 0);
	xensim::request_shutdown("suspend");
	xensim::request_shutdown("suspend");
	hold = false;
	EXPECT_TRUE(wait_for([] { return xensim::tools().suspends >= 1; }));
	EXPECT_TRUE(wait_for([] { return shutting_down == SHUTDOWN_INVALID; }));
	settle();
	unregister_xenbus_watch(&blocker);
	EXPECT_EQ(xensim::tools().suspends, 1);
	EXPECT_EQ(node("control/shutdown"), "");
}

}  // namespace
