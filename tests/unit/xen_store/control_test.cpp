// The tool stack's requests through control/shutdown and control/sysrq, carried out by the
// guest's watches: power-off, reboot, ignored requests, SysRq keys with a transaction
// conflict, and the save (suspend) ending in a new domain, cancelled or as a checkpoint.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"
#include "store_fixture.h"
#include "power_requests_host.h"

#include <asm/xen/page.h>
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
	}
	void TearDown() override
	{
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
	unsigned long saved_shared_info;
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
