// The "xen" bus against the simulated store: start-up, frontends found under device/ and
// driven through the backend's state to Connected, removal from the store, failed probes
// published in the store, closing at shutdown, and the boot-time wait for devices.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"
#include "store_fixture.h"
#include "sysfs_files_host.h"

#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>

namespace {

// A frontend driver that walks to Connected as the backend does, and answers the backend's
// Closing by closing.
struct test_driver {
	// Static because the driver's callbacks are plain function pointers with no object behind
	// them; atomic because a test polls them while other threads count.
	static inline std::atomic<int> probes, removes;
	// What probe() returns; a negative errno makes the bus treat the probe as failed.
	static inline int probe_result;
	static inline std::vector<std::string> seen;  // "nodename state" of each backend change

	static int probe(xenbus_device *, const xenbus_device_id *)
	{
		probes++;
		return probe_result;
	}
	// Answers InitWait (2) with Initialised (3), Connected (4) with Connected, and Closing (5) by
	// closing. Other states are recorded and get no answer.
	static void otherend_changed(xenbus_device *dev, xenbus_state state)
	{
		seen.push_back(std::string(dev->nodename) + " " + xenbus_strstate(state));
		if (state == XenbusStateInitWait)
			xenbus_switch_state(dev, XenbusStateInitialised);
		else if (state == XenbusStateConnected)
			xenbus_switch_state(dev, XenbusStateConnected);
		else if (state == XenbusStateClosing)
			xenbus_frontend_closed(dev);
	}
	static int remove(xenbus_device *)
	{
		removes++;
		return 0;
	}
};

// Two types share the one driver; the empty entry ends the table.
const xenbus_device_id frontend_ids[] = {{"vfb"}, {"vkbd"}, {""}};

// Prepares the driver but leaves its registration to the tests, since some need the store filled
// first and others need no driver at all.
class xenbus : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		// These outlive the fixture object, so what the last test left has to be cleared.
		test_driver::probes = 0;
		test_driver::removes = 0;
		test_driver::probe_result = 0;
		test_driver::seen.clear();
		// Zeroing also makes drv.driver.p null, which teardown takes to mean that the driver was
		// never registered.
		drv = {};
		drv.name = "testfront";
		drv.ids = frontend_ids;
		drv.probe = test_driver::probe;
		drv.otherend_changed = test_driver::otherend_changed;
		drv.remove = test_driver::remove;
	}
	void TearDown() override
	{
		// Has to come before the base teardown, which stops the client's threads that
		// unregistering may still need.
		if (drv.driver.p)
			xenbus_unregister_driver(&drv);
		// Both are globals of the whole program: left as they are, one test's boot wait or
		// power-off would change how the next one runs.
		ready_to_wait_for_devices = 0;
		system_state = SYSTEM_RUNNING;
		xenstore::TearDown();
	}
	// A frontend directory in state Initialising with its backend, as the tool stack makes it.
	static void add_frontend(const std::string &node, const std::string &backend, const char *state = "1")
	{
		// The backend comes first, so the frontend's link already leads somewhere when its state
		// appears.
		xensim::store_write(backend + "/state", "1");
		xensim::store_write(node + "/backend-id", "0");
		xensim::store_write(node + "/backend", backend);
		xensim::store_write(node + "/state", state);
	}
	// Reads the daemon's own tree under its lock instead of asking through the client, so a test
	// can poll it from any thread. A missing node gives an empty string.
	static std::string node_state(const std::string &node)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		auto it = xensim::store().nodes.find(node + "/state");
		return it == xensim::store().nodes.end() ? "" : it->second;
	}
	// A device found comes with a reference, which the caller must drop with put_device.
	static xenbus_device *find(const char *node) { return xenbus_device_find(node, &xenbus_frontend.bus); }
	static int device_count()
	{
		int n = 0;
		// Returning 0 keeps the walk going; any other value would end it early and make the count
		// too small.
		bus_for_each_dev(&xenbus_frontend.bus, nullptr, &n, [](device *, void *data) {
			++*(int *)data;
			return 0;
		});
		return n;
	}
	xenbus_driver drv;
};

TEST_F(xenbus, StartUpMapsTheStoreRingFromTheStartOfDayPage)
{
	EXPECT_EQ(xen_store_interface, xensim::store_ring()) << "the machine frame converted back";
	EXPECT_EQ(xenstored_ready, 1) << "a paravirtual guest's store daemon already runs";
	EXPECT_NE(xenbus_frontend.bus.p, nullptr) << "the bus is registered";

	// Outside Xen each entry point has to refuse before it touches the store. The type is put back
	// below for the teardown, which still uses the client.
	xen_domain_type = XEN_NATIVE;
	EXPECT_EQ(xenbus_init(), -ENODEV);
	EXPECT_EQ(xenbus_probe_initcall(), -ENODEV);
	EXPECT_EQ(boot_wait_for_devices(), -ENODEV);
	xen_domain_type = XEN_PV_DOMAIN;
}

TEST_F(xenbus, FrontendsAreProbedWalkToConnectedAndGoWithTheirDirectory)
{
	add_frontend("device/vfb/0", "backend/vfb/0/0");
	add_frontend("device/vkbd/0", "backend/vkbd/0/0");
	// "01" begins with the other device's "0", which sets up the check that removing device/vfb/0
	// leaves this one alone.
	add_frontend("device/vfb/01", "backend/vfb/0/01");
	add_frontend("device/vfb/7", "backend/vfb/0/7", "5");  // on its way out
	ASSERT_EQ(__xenbus_register_frontend(&drv, nullptr, "testfront"), 0);
	// Run by hand in place of the kernel's own start: it finds the directories already in the
	// store and begins watching for changes.
	xenbus_probe(nullptr);
	ASSERT_TRUE(wait_for([] { return test_driver::probes == 3; }));
	// Lets late events run out first, so that an unwanted fourth device would show in the count.
	settle();
	EXPECT_EQ(device_count(), 3);
	EXPECT_EQ(find("device/vfb/7"), nullptr) << "a node not in Initialising is not probed";

	xenbus_device *dev = find("device/vfb/0");
	ASSERT_NE(dev, nullptr);
	// The bus id is the path without "device/" and with its slash turned into a dash: device/vfb/0
	// becomes vfb-0.
	EXPECT_STREQ(dev_name(&dev->dev), "vfb-0");
	EXPECT_EQ(dev->dev.driver, &drv.driver);
	EXPECT_STREQ(dev->otherend, "backend/vfb/0/0");
	EXPECT_EQ(host_sysfs_read(&dev->dev.kobj, "nodename"), "device/vfb/0\n");
	EXPECT_EQ(host_sysfs_read(&dev->dev.kobj, "devtype"), "vfb\n");
	EXPECT_EQ(host_sysfs_read(&dev->dev.kobj, "modalias"), "xen:vfb\n");
	put_device(&dev->dev);

	// The backend walks; the driver answers through the frontend's own state node.
	xensim::store_write("backend/vfb/0/0/state", "2");
	// The backend's 2 (InitWait) makes the driver switch to 3 (Initialised); the 4 written next is
	// answered with 4.
	ASSERT_TRUE(wait_for([] { return node_state("device/vfb/0") == "3"; }));
	xensim::store_write("backend/vfb/0/0/state", "4");
	ASSERT_TRUE(wait_for([] { return node_state("device/vfb/0") == "4"; }));
	settle();
	EXPECT_EQ(node_state("device/vkbd/0"), "1") << "the other device's backend did not move";

	// Its own state change reaches the bus too, and only finds the existing device.
	dev = find("device/vfb/0");
	ASSERT_NE(dev, nullptr);
	// Taken while the test holds its own reference. An equal count afterwards shows that the bus
	// dropped the one its lookup took; a leak would keep the device from ever being freed.
	int refs = dev->dev.kobj.kref.refcount.counter;
	xenbus_dev_changed("device/vfb/0/state", &xenbus_frontend);
	EXPECT_EQ(dev->dev.kobj.kref.refcount.counter, refs);
	put_device(&dev->dev);
	EXPECT_EQ(device_count(), 3);

	xensim::store_remove("device/vfb/0");
	ASSERT_TRUE(wait_for([] { return test_driver::removes == 1; }));
	// Waits for the rest of the removal, as the driver's remove is counted before the device has
	// left the bus.
	settle();
	EXPECT_EQ(find("device/vfb/0"), nullptr);
	dev = find("device/vfb/01");
	ASSERT_NE(dev, nullptr) << "a sibling whose name only begins the same stays";
	put_device(&dev->dev);
	EXPECT_EQ(xensim::store().nodes.count("device/vfb/0/state"), 0u) << "closing never re-creates the node";
}

TEST_F(xenbus, FailedProbesArePublishedInTheStore)
{
	add_frontend("device/vfb/0", "backend/vfb/0/0");
	// The frontend still names this backend, so the probe fails while looking for the other end,
	// before the driver's own probe is called.
	xensim::store_remove("backend/vfb/0/0");
	add_frontend("device/vkbd/0", "backend/vkbd/0/0");
	ASSERT_EQ(__xenbus_register_frontend(&drv, nullptr, "testfront"), 0);
	test_driver::probe_result = -EIO;
	// Returns 0 because the device itself was registered; the failed probe is told only through
	// the store and the log.
	EXPECT_EQ(xenbus_probe_node(&xenbus_frontend, "vfb", "device/vfb/0"), 0);
	EXPECT_EQ(read("error/device/vfb/0", "error"),
		  "2 unable to read other end from device/vfb/0.  missing or inaccessible.");
	// The two failures end differently: no backend leaves the device in 5 (Closing), while the
	// driver's refusal below leaves it in 6 (Closed).
	EXPECT_EQ(node_state("device/vfb/0"), "5");
	EXPECT_NE(host_log().find("testfront vfb-0: talk_to_otherend on device/vfb/0 failed."), std::string::npos);

	EXPECT_EQ(xenbus_probe_node(&xenbus_frontend, "vkbd", "device/vkbd/0"), 0);
	// The leading 5 is the driver's -EIO with its sign turned.
	EXPECT_EQ(read("error/device/vkbd/0", "error"), "5 xenbus_dev_probe on device/vkbd/0");
	EXPECT_EQ(node_state("device/vkbd/0"), "6");
	xenbus_device *dev = find("device/vkbd/0");
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->dev.driver, nullptr) << "left without a driver";
	put_device(&dev->dev);

	static const struct {
		const char *node, *message;
	} bad_ids[] = {
		{"device/averyveryverylongtype/0", "XENBUS: bad frontend device/averyveryverylongtype/0"},
		{"device/noslash", "XENBUS: bus_id noslash no slash"},
	};
	for (const auto &c : bad_ids) {
		// With a proper state node in place, the name is the only reason left to refuse: one type
		// is too long, the other path has no slash after the type.
		xensim::store_write(std::string(c.node) + "/state", "1");
		EXPECT_EQ(xenbus_probe_node(&xenbus_frontend, "x", c.node), -EINVAL) << c.node;
		EXPECT_NE(host_log().find(c.message), std::string::npos) << c.message;
		EXPECT_EQ(find(c.node), nullptr);
	}
}

TEST_F(xenbus, StoreNotifiersWaitForTheStore)
{
	// Static so that the lambda can reach it without a capture, which a plain function pointer
	// does not allow.
	static std::atomic<int> calls;
	calls = 0;
	notifier_block early = {}, late = {};
	early.notifier_call = late.notifier_call = [](notifier_block *, unsigned long event, void *) {
		EXPECT_EQ(event, 0u);
		calls++;
		return 0;
	};
	// With the store marked down, the first registration must only queue the notifier;
	// xenbus_probe then raises the flag and calls it.
	xenstored_ready = 0;
	EXPECT_EQ(register_xenstore_notifier(&early), 0);
	EXPECT_EQ(calls, 0);
	xenbus_probe(nullptr);
	EXPECT_EQ(xenstored_ready, 1);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(register_xenstore_notifier(&late), 0);
	EXPECT_EQ(calls, 2) << "the store is up: at once";
	// The block lives on this stack frame, so it must leave the chain before the test returns.
	unregister_xenstore_notifier(&early);
}

TEST_F(xenbus, ShutdownClosesConnectedDevicesWithTheBackend)
{
	add_frontend("device/vfb/0", "backend/vfb/0/0");
	add_frontend("device/vkbd/0", "backend/vkbd/0/0");
	ASSERT_EQ(__xenbus_register_frontend(&drv, nullptr, "testfront"), 0);
	xenbus_probe(nullptr);
	ASSERT_TRUE(wait_for([] { return test_driver::probes == 2; }));
	xensim::store_write("backend/vfb/0/0/state", "4");
	ASSERT_TRUE(wait_for([] { return node_state("device/vfb/0") == "4"; }));
	settle();  // the driver's callback has returned: the device knows it is connected

	// The backend follows the frontend's Closing with its own.
	std::thread backend([] {
		// If the frontend never reaches Closing, the wait ends without a write and the thread can
		// still be joined.
		if (wait_for([] { return node_state("device/vfb/0") == "5"; }))
			xensim::store_write("backend/vfb/0/0/state", "5");
	});
	// What the device core's shutdown walk does for each device of the bus.
	system_state = SYSTEM_POWER_OFF;
	// Calls the bus's shutdown for both devices. For vfb it waits for the backend, which is why
	// the backend's answer needs a thread of its own; vkbd never connected and is skipped.
	bus_for_each_dev(&xenbus_frontend.bus, nullptr, nullptr, [](device *dev, void *) {
		dev->bus->shutdown(dev);
		return 0;
	});
	backend.join();
	// The frontend went from 4 to 5, the backend followed with 5, and only then did the frontend
	// reach 6.
	EXPECT_EQ(node_state("device/vfb/0"), "6");
	EXPECT_EQ(host_log().find("timeout closing device"), std::string::npos);
	EXPECT_NE(host_log().find("xenbus_dev_shutdown: device/vkbd/0: Initialising != Connected, skipping"),
		  std::string::npos);
	for (const auto &s : test_driver::seen)
		EXPECT_EQ(s.find("Closing"), std::string::npos) << "while shutting down the driver hears nothing";
}

TEST_F(xenbus, BootWaitsThreeHundredSecondsForDevicesThatNeverConnect)
{
	add_frontend("device/vfb/0", "backend/vfb/0/0");
	add_frontend("device/vbd/0", "backend/vbd/0/0");  // no driver for it
	ASSERT_EQ(__xenbus_register_frontend(&drv, nullptr, "testfront"), 0);
	xenbus_probe(nullptr);
	ASSERT_TRUE(wait_for([] { return test_driver::probes == 1; }));
	settle();
	// Drops what probing logged, so the searches below see only the waiter's messages.
	host_log_clear();

	// Only the test moves the clock: a tenth of a second for each sleep of the waiter.
	host_hold_timeouts(true);
	std::atomic<bool> done{false};
	// Runs as a task of its own, so that this thread can see when it sleeps and end each sleep by
	// hand.
	fake_task *waiter = fake_task_start("boot", [&] {
		EXPECT_EQ(boot_wait_for_devices(), 0);
		done = true;
	});
	task_struct *t = fake_task_struct(waiter);
	unsigned long start = jiffies;
	while (!done) {
		// Only its tenth-of-a-second sleeps, not its waits for the store's replies.
		if (!fake_task_sleeping(t) || t->state != TASK_INTERRUPTIBLE) {
			// The waiter is running or waiting for the store; moving the clock now would count
			// time it never slept.
			std::this_thread::yield();
			continue;
		}
		// The clock moves before the wake-up, so the waiter sees the new time when it checks its
		// deadline. Three hundred seconds take about 3000 such steps.
		jiffies = jiffies + HZ / 10;
		fake_task_time_out(t);
	}
	fake_task_join(waiter);
	host_hold_timeouts(false);
	// The wait may overshoot by a few sleeps, hence a second of slack above but none below.
	EXPECT_GE(jiffies - start, 300UL * HZ);
	EXPECT_LE(jiffies - start, 301UL * HZ);

	std::string countdown = "XENBUS: Waiting for devices to initialise: ";
	// One entry for every five seconds gone: 295 is printed after the first five and 0 at the full
	// 300, sixty in all.
	for (int left = 295; left >= 0; left -= 5)
		countdown += std::to_string(left) + "s...";
	std::string log = host_log();
	EXPECT_NE(log.find(countdown + "\n"), std::string::npos) << log.substr(0, 400);
	// A device without a driver is reported apart from one that has a driver but never connected;
	// the latter shows both ends still in state 1.
	EXPECT_NE(log.find("XENBUS: Device with no driver: device/vbd/0"), std::string::npos);
	EXPECT_NE(log.find("XENBUS: Timeout connecting to device: device/vfb/0 (local state 1, remote state 1)"),
		  std::string::npos);

	// Once connected there is nothing to wait for.
	xensim::store_write("backend/vfb/0/0/state", "4");
	ASSERT_TRUE(wait_for([] { return node_state("device/vfb/0") == "4"; }));
	host_log_clear();
	start = jiffies;
	EXPECT_EQ(boot_wait_for_devices(), 0);
	// The clock has not moved, so the call returned without a sleep. The driverless vbd device is
	// still there, which shows that such devices do not hold up the boot.
	EXPECT_EQ(jiffies, start);
	EXPECT_EQ(host_log().find("Waiting for devices"), std::string::npos);
	EXPECT_EQ(host_log().find("Timeout connecting"), std::string::npos);
}

}  // namespace
