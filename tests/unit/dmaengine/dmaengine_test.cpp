// The DMA engine: the per-CPU channel table of the public pool, references as clients come
// and go, private channels, the channel files, and copies through a device that copies at
// once.
#include <gtest/gtest.h>

#include "../../../drivers/base/base.h"
#include "host_kernel.h"
#include "slab_host.h"
#include "sysfs_files_host.h"

#include <quorv/cpumask.h>
#include <quorv/dmaengine.h>
#include <quorv/err.h>
#include <quorv/idr.h>
#include <quorv/kobject.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/smp.h>
#include <quorv/uaccess.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The driver core, the class "dma" and a controller device, once per program.
struct dma_world {
	// Stays null if any step of dma_up fails, and dma_up then returns null.
	device *controller;
};

dma_world *dma_up()
{
	// The static initialiser runs once, so a failure is kept: every later SetUp stops at its null
	// check instead of starting the driver core a second time.
	static dma_world world = [] {
		dma_world w{};
		idr_init_cache();
		// The chain stops at the first step that returns non-zero, leaving controller null.
		if (devices_init() || buses_init() || classes_init() || dma_bus_init() || dma_channel_table_init())
			return w;
		device *c = __root_device_register("dmactl", nullptr);
		w.controller = IS_ERR(c) ? nullptr : c;
		return w;
	}();
	return world.controller ? &world : nullptr;
}

// A controller with n memcpy channels whose descriptors complete when submitted.
struct fake_dma {
	dma_device dev{};
	std::vector<dma_chan> chans;
	// prep hands out pointers into this vector, so it must not reallocate while descriptors are in
	// use.
	std::vector<dma_async_tx_descriptor> descs;
	device *parent;
	int allocs = 0, frees = 0, issued = 0, submitted = 0;
	bool out_of_descriptors = false;
	static std::map<dma_device *, fake_dma *> &all()
	{
		// The engine's callbacks are plain functions that receive only a channel; this map leads
		// from the channel's device back to the fake that owns the counters.
		static std::map<dma_device *, fake_dma *> m;
		return m;
	}
	static fake_dma *of(dma_chan *chan) { return all()[chan->device]; }

	// Counts the call, then returns a positive number, which the engine takes as success.
	static int alloc(dma_chan *c) { return of(c)->allocs++, 16; }
	static void free_res(dma_chan *c) { of(c)->frees++; }
	// Cookies count up from 1 over the whole device, not per channel, so a submitted descriptor
	// has a positive cookie.
	static dma_cookie_t submit(dma_async_tx_descriptor *tx) { return tx->cookie = ++of(tx->chan)->submitted; }
	static dma_async_tx_descriptor *prep(dma_chan *chan, dma_addr_t, dma_addr_t, size_t, unsigned long)
	{
		fake_dma *f = of(chan);
		// Simulates a controller that has run dry; the copy functions turn the null into -ENOMEM.
		if (f->out_of_descriptors)
			return nullptr;
		f->descs.emplace_back();
		dma_async_tx_descriptor *tx = &f->descs.back();
		dma_async_tx_descriptor_init(tx, chan);
		tx->tx_submit = submit;
		return tx;
	}
	// Reports success for any cookie, so waiting returns at once.
	static enum dma_status complete(dma_chan *, dma_cookie_t, dma_cookie_t *, dma_cookie_t *) { return DMA_SUCCESS; }
	static void issue(dma_chan *c) { of(c)->issued++; }

	fake_dma(device *p, int n, unsigned long caps = 1UL << DMA_MEMCPY) : chans(n), parent(p)
	{
		// Room for 64 descriptors keeps their addresses stable; a test that prepared more would
		// move the earlier ones.
		descs.reserve(64);
		INIT_LIST_HEAD(&dev.channels);
		for (auto &c : chans) {
			c.device = &dev;
			// The list links into the elements of chans, so that vector must keep its size from
			// here on.
			list_add_tail(&c.device_node, &dev.channels);
		}
		dev.cap_mask.bits[0] = caps;
		dev.dev = p;
		dev.device_alloc_chan_resources = alloc;
		dev.device_free_chan_resources = free_res;
		dev.device_prep_dma_memcpy = prep;
		// A device that claims XOR must supply this hook to register. It prepares nothing, as the
		// tests look only at the XOR channel table.
		dev.device_prep_dma_xor = [](dma_chan *, dma_addr_t, dma_addr_t *, unsigned int, size_t,
					     unsigned long) -> dma_async_tx_descriptor * { return nullptr; };
		dev.device_is_tx_complete = complete;
		dev.device_issue_pending = issue;
		// Keyed by the address of the embedded device, so a fake must not be copied or moved, and
		// must be unregistered before it is destroyed.
		all()[&dev] = this;
	}
	~fake_dma() { all().erase(&dev); }
};

class DmaEngine : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		world = dma_up();
		ASSERT_NE(world, nullptr);
		// Four CPUs, possible and online, give the channel tables their four entries; TearDown
		// goes back to CPU 0 alone.
		for (unsigned c = 0; c < NR_CPUS; c++) {
			set_cpu_possible(c, c < 4);
			set_cpu_online(c, c < 4);
		}
	}
	void TearDown() override
	{
		for (unsigned c = 0; c < NR_CPUS; c++) {
			set_cpu_possible(c, c == 0);
			set_cpu_online(c, c == 0);
		}
	}

	// The memcpy table's channel ids per CPU (-1 for none).
	std::vector<int> table(enum dma_transaction_type type)
	{
		std::vector<int> ids;
		for (int cpu = 0; cpu < 4; cpu++) {
			// dma_find_channel answers for the current CPU, so the loop switches CPU before each
			// lookup and returns to 0 afterwards.
			host_set_cpu(cpu);
			dma_chan *c = dma_find_channel(type);
			ids.push_back(c ? c->chan_id : -1);
		}
		host_set_cpu(0);
		return ids;
	}

	dma_world *world = nullptr;
};

TEST_F(DmaEngine, PublicChannelsAreSpreadOverTheCpus)
{
	fake_dma d(world->controller, 2, (1UL << DMA_MEMCPY) | (1UL << DMA_XOR));
	ASSERT_EQ(dma_async_device_register(&d.dev), 0);
	EXPECT_EQ(table(DMA_MEMCPY), (std::vector<int>{-1, -1, -1, -1}));  // before any client asks

	dmaengine_get();
	// The first client reference makes each public channel allocate its resources, hence one call
	// per channel.
	EXPECT_EQ(d.allocs, 2);
	EXPECT_EQ(table(DMA_MEMCPY), (std::vector<int>{0, 1, 0, 1}));
	// The counter runs on: XOR's first CPU gets the fifth pick, the least used channel.
	EXPECT_EQ(table(DMA_XOR), (std::vector<int>{0, 1, 0, 1}));
	// No registered device offers this operation, so its entries stay empty even with a client
	// present.
	EXPECT_EQ(table(DMA_MEMSET), (std::vector<int>{-1, -1, -1, -1}));
	EXPECT_EQ(host_sysfs_read(&d.chans[0].dev->device.kobj, "in_use"), "1\n");

	// A device registered while clients exist is referenced at once.
	fake_dma late(world->controller, 1);
	ASSERT_EQ(dma_async_device_register(&late.dev), 0);
	EXPECT_EQ(late.chans[0].client_count, 1);
	dma_issue_pending_all();
	EXPECT_EQ(late.issued, 1);

	// One put also drops the reference on the late device, which was taken at its registration
	// rather than by the get.
	dmaengine_put();
	EXPECT_EQ(d.chans[0].client_count, 0);
	EXPECT_EQ(late.chans[0].client_count, 0);
	dma_async_device_unregister(&late.dev);
	dma_async_device_unregister(&d.dev);
	EXPECT_EQ(table(DMA_MEMCPY), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(DmaEngine, PrivateChannelsAreExclusive)
{
	fake_dma d(world->controller, 2);
	ASSERT_EQ(dma_async_device_register(&d.dev), 0);
	dma_cap_mask_t mask{};
	dma_cap_set(DMA_MEMCPY, &mask);

	dmaengine_get();  // both channels in public use
	// Channels held by public clients cannot be handed out privately, even though the capability
	// matches.
	EXPECT_EQ(__dma_request_channel(&mask, nullptr, nullptr), nullptr);
	dmaengine_put();

	auto second_only = [](dma_chan *c, void *) { return c->chan_id == 1; };
	// The filter turns down channel 0, so the request moves on to channel 1 although 0 is free.
	dma_chan *chan = __dma_request_channel(&mask, second_only, nullptr);
	ASSERT_NE(chan, nullptr);
	EXPECT_EQ(chan->chan_id, 1);
	// The first private request marks the whole device private; the mark stays until the last
	// private channel is released, as checked at the end.
	EXPECT_TRUE(dma_has_cap(DMA_PRIVATE, d.dev.cap_mask));
	dma_chan *other = __dma_request_channel(&mask, nullptr, nullptr);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(other->chan_id, 0);
	EXPECT_EQ(__dma_request_channel(&mask, nullptr, nullptr), nullptr);

	dma_cap_mask_t xor_mask{};
	dma_cap_set(DMA_XOR, &xor_mask);
	dma_release_channel(other);
	// Channel 0 is free again, but its device offers only memcpy.
	EXPECT_EQ(__dma_request_channel(&xor_mask, nullptr, nullptr), nullptr);

	// A second reference held when released: warned about, once in the program's life.
	static bool warned;
	int warnings = host_warnings();
	// Forges a second reference, so the release goes from 2 to 1 instead of to 0. The leftover is
	// cleared by hand below, before the device is unregistered.
	chan->client_count++;
	dma_release_channel(chan);
	EXPECT_EQ(host_warnings(), warnings + (warned ? 0 : 1));
	warned = true;
	chan->client_count = 0;
	EXPECT_FALSE(dma_has_cap(DMA_PRIVATE, d.dev.cap_mask));
	dma_async_device_unregister(&d.dev);
}

TEST_F(DmaEngine, CopiesAreCountedPerChannel)
{
	fake_dma d(world->controller, 1);
	ASSERT_EQ(dma_async_device_register(&d.dev), 0);
	dmaengine_get();
	dma_chan *chan = dma_find_channel(DMA_MEMCPY);
	ASSERT_NE(chan, nullptr);
	static char src[64], dst[64];
	EXPECT_EQ(dma_async_memcpy_buf_to_buf(chan, dst, src, 40), 1);
	EXPECT_EQ(dma_async_memcpy_buf_to_buf(chan, dst, src, 24), 2);
	// prep ignores the flags it is passed, so this stays 0 unless the engine writes to the
	// descriptor itself.
	EXPECT_EQ(d.descs[0].flags, 0u);
	EXPECT_EQ(host_sysfs_read(&chan->dev->device.kobj, "memcpy_count"), "2\n");
	// 40 + 24 bytes from the two copies.
	EXPECT_EQ(host_sysfs_read(&chan->dev->device.kobj, "bytes_transferred"), "64\n");
	EXPECT_EQ(dma_sync_wait(chan, 2), DMA_SUCCESS);
	// Having no descriptor counts as already complete.
	EXPECT_EQ(dma_wait_for_async_tx(nullptr), DMA_SUCCESS);

	d.out_of_descriptors = true;
	EXPECT_EQ(dma_async_memcpy_buf_to_buf(chan, dst, src, 8), -ENOMEM);
	// The copy that got no descriptor is not counted.
	EXPECT_EQ(host_sysfs_read(&chan->dev->device.kobj, "memcpy_count"), "2\n");
	dmaengine_put();

	dma_async_device_unregister(&d.dev);
}

TEST_F(DmaEngine, DependentsOnTheSameChannelRunInOrder)
{
	fake_dma d(world->controller, 2);
	ASSERT_EQ(dma_async_device_register(&d.dev), 0);
	dma_async_tx_descriptor tx[4] = {};
	for (int i = 0; i < 4; i++) {
		dma_async_tx_descriptor_init(&tx[i], &d.chans[i == 3 ? 1 : 0]);
		tx[i].tx_submit = fake_dma::submit;
		// Marks a descriptor as not yet submitted; submitting replaces it with a positive cookie.
		tx[i].cookie = -EBUSY;
	}
	tx[0].next = &tx[1];
	tx[1].next = &tx[2];
	tx[2].next = &tx[3];  // on the other channel: left for tx[2]'s completion
	tx[1].parent = &tx[0];
	// Submits tx[1] and tx[2], then stops at tx[3] and keeps the link to it. Clearing the parent
	// frees tx[1] from waiting, and the channel is started once for the whole batch.
	dma_run_dependencies(&tx[0]);
	EXPECT_GT(tx[1].cookie, 0);
	EXPECT_GT(tx[2].cookie, 0);
	EXPECT_EQ(tx[3].cookie, -EBUSY);
	EXPECT_EQ(tx[2].next, &tx[3]);
	EXPECT_EQ(tx[1].parent, nullptr);
	EXPECT_EQ(d.issued, 1);
	dma_async_device_unregister(&d.dev);
}

// Every allocation of a registration in turn fails: each failure gives back the device id and
// what the channels got, the failed channel's device included, and a later try succeeds.
TEST_F(DmaEngine, ARegistrationThatRunsOutOfMemoryLeavesNothingBehind)
{
	fake_dma probe(world->controller, 1);
	ASSERT_EQ(dma_async_device_register(&probe.dev), 0);
	// Ids are reused once freed, so this is the id the next successful registration should get if
	// no failed try leaks one.
	const int free_id = probe.dev.dev_id;
	dma_async_device_unregister(&probe.dev);

	fake_dma d(world->controller, 2);
	int failures = 0, rc;
	for (int n = 0;; n++) {
		// Lets n allocations succeed and fails the next, so each round gets one step further. It
		// is switched off right after the call, so that the test's own allocations are not hit.
		host_kmalloc_fail_after(n);
		rc = dma_async_device_register(&d.dev);
		host_kmalloc_fail_after(-1);
		// The bound of 100 ends the loop if registration never succeeds; the assertion after it
		// then fails.
		if (rc == 0 || n == 100)
			break;
		EXPECT_LT(rc, 0) << n;
		failures++;
	}
	ASSERT_EQ(rc, 0);
	EXPECT_GT(failures, 4);  // past the id, both channels' records and a device registration
	EXPECT_EQ(d.dev.dev_id, free_id) << "a failed try kept its id";
	// The count covers the last try only and has not grown with the failed ones.
	EXPECT_EQ(d.dev.chancnt, 2);
	EXPECT_EQ(host_sysfs_read(&d.chans[1].dev->device.kobj, "in_use"), "0\n");
	dma_async_device_unregister(&d.dev);
}

TEST_F(DmaEngine, KernelBuffersAreNotPinned)
{
	char buf[32];
	iovec iov = {buf, sizeof(buf)};
	// Under the kernel address limit there are no user pages to pin, so the result is null, and
	// the unpin call accepts that null.
	EXPECT_EQ(with_kernel_limit([&] { return dma_pin_iovec_pages(&iov, sizeof(buf)); }), nullptr);
	dma_unpin_iovec_pages(nullptr);
}

}  // namespace
