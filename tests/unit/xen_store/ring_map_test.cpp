// Pages a backend granted, mapped by a frontend through the simulated hypervisor's grant
// operations: the mapping Xen records, the kernel area that holds it, and refused maps and
// unmaps reported in the store.
#include <string>

#include <gtest/gtest.h>

#include "kfmt.h"
#include "store_fixture.h"
#include "vmalloc_host.h"

#include <quorv/errno.h>
#include <quorv/vmalloc.h>
#include <quorv/xen/grant_table.h>

namespace {

// The empty entry ends the table, so only "vif" devices match the driver.
const xenbus_device_id ring_ids[] = {{"vif"}, {""}};

// Gives each test a registered driver whose probe does nothing but succeed. probe() then makes a
// device for it to bind, which the map and unmap calls use to report their errors under.
class ring_map : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		drv = {};
		drv.name = "ringfront";
		drv.ids = ring_ids;
		drv.probe = [](xenbus_device *, const xenbus_device_id *) { return 0; };
		ASSERT_EQ(__xenbus_register_frontend(&drv, nullptr, "ringfront"), 0);
	}
	void TearDown() override
	{
		// Drops the reference probe() left in dev. It is null when a test has already given it
		// back or the lookup found nothing.
		if (dev)
			put_device(&dev->dev);
		xenbus_unregister_driver(&drv);
		xenstore::TearDown();
	}
	// A frontend whose backend lives in domain backend_id, probed by the driver.
	void probe(const char *backend_id, const std::string &id = "0")
	{
		node = "device/vif/" + id;
		xensim::store_write("backend/vif/" + id + "/state", "1");
		xensim::store_write(node + "/backend-id", backend_id);
		xensim::store_write(node + "/backend", "backend/vif/" + id);
		xensim::store_write(node + "/state", "1");
		// Called directly, so the device exists on return and no watch event has to be waited for.
		ASSERT_EQ(xenbus_probe_node(&xenbus_frontend, "vif", node.c_str()), 0);
		// The lookup takes a reference, which dev holds until teardown or the test's own
		// put_device.
		dev = xenbus_device_find(node.c_str(), &xenbus_frontend.bus);
		ASSERT_NE(dev, nullptr);
		ASSERT_EQ(dev->dev.driver, &drv.driver);
	}
	std::string state() { return read(node.c_str(), "state"); }
	std::string error() { return read(("error/" + node).c_str(), "error"); }
	std::string node;
	xenbus_driver drv;
	xenbus_device *dev = nullptr;
	// Aligned to a whole page because grants work on pages; static, so it outlives each test's
	// mappings.
	alignas(4096) static inline char backend_page[4096];
};

TEST_F(ring_map, GrantedPageIsMappedIntoItsOwnAreaAndLetGo)
{
	probe("0");
	xensim::dom0_grant(12, backend_page);
	// Counted before the map, as other code may hold areas too; only the difference matters.
	size_t areas = host_vm_areas_held();
	void *vaddr = nullptr;
	ASSERT_EQ(xenbus_map_ring_valloc(dev, 12, &vaddr), 0);
	ASSERT_NE(vaddr, nullptr);
	EXPECT_EQ(host_vm_areas_held(), areas + 1);
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		ASSERT_EQ(xensim::sim().foreign_maps.size(), 1u);
		const xensim::foreign_map &m = xensim::sim().foreign_maps.begin()->second;
		EXPECT_EQ(m.host_addr, (uint64_t)(unsigned long)vaddr);
		EXPECT_EQ(m.ref, 12u);
		EXPECT_EQ(m.page, backend_page);
	}
	// The caller passes just the address; the handle has to be found from the area that was
	// mapped.
	EXPECT_EQ(xenbus_unmap_ring_vfree(dev, vaddr), 0);
	EXPECT_TRUE(xensim::sim().foreign_maps.empty());
	EXPECT_EQ(host_vm_areas_held(), areas) << "the area goes with the mapping";
	EXPECT_EQ(state(), "1") << "nothing was reported";

	// Into an address of the caller's, with the handle handed back.
	vm_struct *area = alloc_vm_area(PAGE_SIZE);
	ASSERT_NE(area, nullptr);
	u32 handle = 0;
	// Here the caller owns the area: mapping and unmapping leave it alone, and free_vm_area gives
	// it back at the end.
	ASSERT_EQ(xenbus_map_ring(dev, 12, &handle, area->addr), 0);
	// at() throws for a handle Xen did not record, so a wrong handle fails the test as well.
	EXPECT_EQ(xensim::sim().foreign_maps.at(handle).host_addr, (uint64_t)(unsigned long)area->addr);
	EXPECT_EQ(xenbus_unmap_ring(dev, handle, area->addr), 0);
	EXPECT_TRUE(xensim::sim().foreign_maps.empty());
	free_vm_area(area);
}

TEST_F(ring_map, RefusedMapsReturnXensStatusAndCloseTheDevice)
{
	static const struct {
		const char *id, *backend_id;
		int ref;
		std::string error;
	} cases[] = {
		{"1", "0", 99, "1 mapping in shared page 99 from domain 0"},  // never granted
		{"2", "3", 12, "1 mapping in shared page 12 from domain 3"},  // not the granting domain
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		// Each case has its own id, hence its own device and error node, so no message is left
		// over from the case before.
		probe(c.backend_id, c.id);
		xensim::dom0_grant(12, backend_page);
		size_t areas = host_vm_areas_held();
		// Starts non-null, so the null check below proves that the failed call cleared it.
		void *vaddr = &areas;
		EXPECT_EQ(xenbus_map_ring_valloc(dev, c.ref, &vaddr), xensim::grant_status_refused);
		EXPECT_EQ(vaddr, nullptr);
		EXPECT_EQ(host_vm_areas_held(), areas) << "the area is given back";
		EXPECT_EQ(error(), c.error);
		// State 5 is Closing: a refused map is fatal to the device, unlike the refused unmaps in
		// the next test.
		EXPECT_EQ(state(), "5");
		put_device(&dev->dev);
		// Cleared so that teardown does not drop the same reference twice.
		dev = nullptr;
	}
}

TEST_F(ring_map, UnmapsOfWhatIsNotMappedAreReported)
{
	probe("0");
	xensim::dom0_grant(12, backend_page);
	// Only its address is used: a valid pointer at which nothing was ever mapped.
	int unmapped;
	EXPECT_EQ(xenbus_unmap_ring_vfree(dev, &unmapped), GNTST_bad_virt_addr);
	// The store gets 2, the value of ENOENT, while the caller gets a grant status.
	EXPECT_EQ(error(), "2 can't find mapped virtual address " + kfmt("%p", (void *)&unmapped));
	EXPECT_EQ(state(), "1") << "an error, not fatal";

	void *vaddr;
	ASSERT_EQ(xenbus_map_ring_valloc(dev, 12, &vaddr), 0);
	u32 handle = xensim::sim().foreign_maps.begin()->first;
	static const struct {
		const char *what;
		u32 handle;
		bool own_address;
		int status;
	} cases[] = {
		{"an address the handle is not mapped at", 0, false, GNTST_bad_virt_addr},
		{"a handle Xen never gave", 77, true, xensim::grant_status_refused},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A zero in the table stands for the live mapping's handle, which is known only at run
		// time.
		u32 h = c.handle ? c.handle : handle;
		EXPECT_EQ(xenbus_unmap_ring(dev, h, c.own_address ? vaddr : (void *)&unmapped), c.status);
		// The message carries the status twice: negated as the leading error number, and as it is
		// at the end.
		EXPECT_EQ(error(), std::to_string(-c.status) + " unmapping page at handle " + std::to_string(h) +
					   " error " + std::to_string(c.status));
		EXPECT_EQ(xensim::sim().foreign_maps.count(handle), 1u) << "the mapping stays";
	}
	// Succeeds only because both refused unmaps left the mapping and its area in place.
	EXPECT_EQ(xenbus_unmap_ring_vfree(dev, vaddr), 0);
}

}  // namespace
