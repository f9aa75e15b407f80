// The virtio bus and ring against a fake transport: matching, the status walk, feature
// negotiation, the device files and indexes; the ring's layout, direct and indirect chains, a
// full ring, callbacks, and a host that answers with nonsense.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sysfs_files_host.h"
#include "../../../drivers/base/base.h"

#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sets up the driver core once per process: the static's initialiser runs on the first call and
// later calls return the remembered answer. The id cache comes first and the virtio bus last, once
// the device, bus and class layers exist. Each step answers 0 on success, so the first failure
// skips the rest and leaves false, which stops every test in SetUp.
bool world_up()
{
	static bool up = [] {
		idr_init_cache();
		return !devices_init() && !buses_init() && !classes_init() && !bus_register(&virtio_bus);
	}();
	return up;
}

// The transport: a status byte, the offered features, the features finalised, and queues over
// aligned memory the tests read and write as the host.
struct fake_dev {
	virtio_device vdev{};
	// Starts with all bits set, so a test that expects a bare ACKNOWLEDGE after registration
	// passes only when the old bits were really cleared.
	u8 status = 0xff;
	u32 offered = 0;
	u32 finalized = 0;
	int resets = 0;
	int kicks = 0;
	std::vector<void *> rings;
};

// Steps back from the embedded vdev to the fake around it. This holds only for devices that live
// inside a fake_dev, and the transport's status, feature and queue functions all rely on it.
fake_dev *fake_of(virtio_device *v) { return container_of(v, fake_dev, vdev); }
u8 get_status(virtio_device *v) { return fake_of(v)->status; }
void set_status(virtio_device *v, u8 s) { fake_of(v)->status = s; }
void reset(virtio_device *v)
{
	fake_of(v)->status = 0;
	fake_of(v)->resets++;
}
u32 get_features(virtio_device *v) { return fake_of(v)->offered; }
void finalize_features(virtio_device *v)
{
	// The ring code trims the transport's own bits in v->features first; a copy taken before that
	// would still show bits the ring does not support.
	vring_transport_features(v);
	fake_of(v)->finalized = (u32)v->features[0];
}
void get(virtio_device *, unsigned, void *buf, unsigned len) { memset(buf, 0, len); }
void notify(virtqueue *vq) { fake_of(vq->vdev)->kicks++; }

int find_vqs(virtio_device *v, unsigned n, virtqueue *vqs[], vq_callback_t *callbacks[], const char *names[])
{
	for (unsigned i = 0; i < n; i++) {
		// aligned_alloc wants a size that is a multiple of the alignment, and four pages are ample
		// for 16 descriptors with the used ring on a page boundary of its own.
		void *mem = aligned_alloc(4096, 4 * 4096);
		memset(mem, 0, 4 * 4096);
		// Recorded before the queue is created, so del_vqs frees the memory even when creation
		// fails and find_vqs returns early.
		fake_of(v)->rings.push_back(mem);
		vqs[i] = vring_new_virtqueue(16, 4096, v, mem, notify, callbacks[i], names[i]);
		if (!vqs[i])
			return -ENOMEM;
	}
	return 0;
}

void del_vqs(virtio_device *v)
{
	virtqueue *vq, *tmp;
	// The safe walk has already fetched the next queue when the current one is deleted. The queues
	// go before the rings' memory, which they still point into.
	list_for_each_entry_safe(vq, tmp, &v->vqs, list)
		vring_del_virtqueue(vq);
	for (void *m : fake_of(v)->rings)
		free(m);
	fake_of(v)->rings.clear();
}

const virtio_config_ops fake_ops = {
	.get = get,
	.set = nullptr,
	.get_status = get_status,
	.set_status = set_status,
	.reset = reset,
	.find_vqs = find_vqs,
	.del_vqs = del_vqs,
	.get_features = get_features,
	.finalize_features = finalize_features,
};

// A driver for the given ids and features; its probe answers probe_result and its remove
// resets the device.
struct test_driver {
	// Holds raw pointers into ids and features below, so a test_driver must stay where it was
	// built; the fixture keeps each one behind a unique_ptr.
	virtio_driver drv{};
	std::vector<virtio_device_id> ids;
	std::vector<unsigned int> features;
	// Static because the probe callback is a plain function pointer and cannot carry a driver's
	// own state. SetUp resets both statics, or one test's failure code would leak into the next.
	static inline int probe_result = 0;
	static inline std::vector<virtio_device *> probed;

	test_driver(const char *name, std::vector<virtio_device_id> id_list, std::vector<unsigned int> f)
		: ids(std::move(id_list)), features(std::move(f))
	{
		// The zero entry ends the id table. It has to be added before data() is taken, since
		// push_back may move the array.
		ids.push_back({0, 0});
		drv.driver.name = name;
		drv.id_table = ids.data();
		drv.feature_table = features.data();
		drv.feature_table_size = (unsigned)features.size();
		drv.probe = [](virtio_device *v) {
			probed.push_back(v);
			return probe_result;
		};
		// Resetting brings the status back to 0, which lets the unload test expect ACKNOWLEDGE
		// alone afterwards.
		drv.remove = [](virtio_device *v) { v->config->reset(v); };
	}
};

class Virtio : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(world_up());
		test_driver::probe_result = 0;
		test_driver::probed.clear();
	}
	void TearDown() override
	{
		// Drivers leave first, while their devices are still registered, because remove calls back
		// into the device's ops. The objects themselves are destroyed only with the fixture, after
		// both loops.
		for (auto &d : drivers)
			unregister_virtio_driver(&d->drv);
		for (auto &d : devs)
			unregister_virtio_device(&d->vdev);
	}
	fake_dev *add(u32 device, u32 vendor, u32 offered = 0)
	{
		// The bus keeps pointers to the vdev inside, so the fake sits on the heap, where growth of
		// the vector cannot move it.
		devs.push_back(std::make_unique<fake_dev>());
		fake_dev *d = devs.back().get();
		d->vdev.id = {device, vendor};
		d->vdev.config = &fake_ops;
		d->offered = offered;
		EXPECT_EQ(register_virtio_device(&d->vdev), 0);
		return d;
	}
	test_driver *load(const char *name, std::vector<virtio_device_id> ids, std::vector<unsigned int> features)
	{
		drivers.push_back(std::make_unique<test_driver>(name, std::move(ids), std::move(features)));
		EXPECT_EQ(register_virtio_driver(&drivers.back()->drv), 0);
		return drivers.back().get();
	}
	void unload(test_driver *d)
	{
		unregister_virtio_driver(&d->drv);
		// Erasing destroys the driver and its id table, so it follows the unregistration; it also
		// keeps TearDown from unregistering the driver a second time.
		std::erase_if(drivers, [d](auto &p) { return p.get() == d; });
	}
	std::vector<std::unique_ptr<fake_dev>> devs;
	std::vector<std::unique_ptr<test_driver>> drivers;
};

TEST_F(Virtio, IdsMatchWithWildcards)
{
	// Both devices exist before any driver does, so here loading a driver is what binds them. The
	// last device, added further down, covers the other order.
	fake_dev *console = add(3, 0x1af4), *rng = add(4, 0x1af4);
	test_driver *only3 = load("only3", {{3, VIRTIO_DEV_ANY_ID}}, {});
	EXPECT_EQ(console->vdev.dev.driver, &only3->drv.driver);
	EXPECT_EQ(rng->vdev.dev.driver, nullptr);
	test_driver *any = load("any", {{VIRTIO_DEV_ANY_ID, VIRTIO_DEV_ANY_ID}}, {});
	EXPECT_EQ(rng->vdev.dev.driver, &any->drv.driver);
	test_driver *vendor = load("vendor", {{5, 0x1234}}, {});
	// The device id 5 agrees but vendor 0x9999 does not. The wildcard driver is still loaded and
	// may take the device, so the check is only that the vendor driver did not.
	fake_dev *other = add(5, 0x9999);
	EXPECT_NE(other->vdev.dev.driver, &vendor->drv.driver);
}

TEST_F(Virtio, StatusWalksAndFeaturesNegotiate)
{
	fake_dev *d = add(7, 1, 1u << 5 | 1u << 6 | 1u << 28 | 1u << 30);
	EXPECT_EQ(d->resets, 1);
	EXPECT_EQ(d->status, VIRTIO_CONFIG_S_ACKNOWLEDGE);
	test_driver *drv = load("feat", {{7, VIRTIO_DEV_ANY_ID}}, {5});
	EXPECT_EQ(d->status, VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_DRIVER_OK);
	// Bit 6 was never asked for; of the transport's bits only indirect descriptors survive.
	EXPECT_EQ(d->finalized, 1u << 5 | 1u << 28);
	kobject *k = &d->vdev.dev.kobj;
	// Character n stands for bit n, counted from the left: the ones are at positions 5 and 28.
	EXPECT_EQ(host_sysfs_read(k, "features"), "00000100000000000000000000001000\n");
	EXPECT_EQ(host_sysfs_read(k, "device"), "7");
	// ACKNOWLEDGE 1, DRIVER 2 and DRIVER_OK 4 add up to 7.
	EXPECT_EQ(host_sysfs_read(k, "status"), "0x00000007");
	EXPECT_EQ(host_sysfs_read(k, "modalias"), "virtio:d00000007v00000001\n");
	EXPECT_TRUE(virtio_has_feature(&d->vdev, 5));

	// The driver goes: the device is reset and acknowledged for the next one.
	unload(drv);
	EXPECT_EQ(d->status, VIRTIO_CONFIG_S_ACKNOWLEDGE);

	// Must be set before load, since registering a driver probes the waiting device at once. The
	// registration itself still answers 0; the failure shows only in the device's status and its
	// missing driver.
	test_driver::probe_result = -EIO;
	load("failing", {{7, VIRTIO_DEV_ANY_ID}}, {});
	EXPECT_EQ(d->status, VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER | VIRTIO_CONFIG_S_FAILED);
	EXPECT_EQ(d->vdev.dev.driver, nullptr);
}

TEST_F(Virtio, OnlyBitZeroReadsAsOneThenZeros)
{
	fake_dev *d = add(8, 1, 1u);
	load("bit0", {{8, VIRTIO_DEV_ANY_ID}}, {0});
	EXPECT_EQ(host_sysfs_read(&d->vdev.dev.kobj, "features"), "1" + std::string(31, '0') + "\n");
}

TEST_F(Virtio, IndexesAreNeverReused)
{
	fake_dev *a = add(9, 1), *b = add(9, 1);
	EXPECT_EQ(b->vdev.index, a->vdev.index + 1);
	EXPECT_EQ(std::string(dev_name(&a->vdev.dev)), "virtio" + std::to_string(a->vdev.index));
	// Unregistered by hand and then dropped from devs, where it is the first entry, so that
	// TearDown does not unregister it again. An allocator that reused the freed index would give c
	// that number instead of the one after b.
	unregister_virtio_device(&a->vdev);
	devs.erase(devs.begin());
	fake_dev *c = add(9, 1);
	EXPECT_EQ(c->vdev.index, b->vdev.index + 1);
}

// The ring alone, on a device of its own that no driver holds.
class Ring : public Virtio {
protected:
	void SetUp() override
	{
		Virtio::SetUp();
		d = add(10, 1);
		mem = aligned_alloc(4096, 4 * 4096);
		memset(mem, 0, 4 * 4096);
	}
	void TearDown() override
	{
		// The queue goes before the memory it points into and before the base class unregisters
		// its device. It is null when a test never made one or the last make was refused.
		if (vq)
			vring_del_virtqueue(vq);
		free(mem);
		Virtio::TearDown();
	}
	virtqueue *make(unsigned num, bool indirect = false, vq_callback_t *cb = nullptr)
	{
		// No driver negotiates here, so the feature word is written directly, before the queue is
		// created from it.
		d->vdev.features[0] = indirect ? 1ul << VIRTIO_RING_F_INDIRECT_DESC : 0;
		vq = vring_new_virtqueue(num, 4096, &d->vdev, mem, notify, cb, "test");
		// The host's view lies over the same memory with the same size and alignment, so both
		// sides find the three parts at the same offsets.
		vring_init(&host, num, mem, 4096);
		return vq;
	}
	// The host returns the chain at head, saying it wrote len bytes.
	void host_uses(unsigned head, unsigned len)
	{
		// The index runs on without being reduced; only the slot is taken modulo the ring size.
		// With 4 entries, index 5 lands in slot 1. The entry is written before the index moves, so
		// a reader that sees the new index finds a complete entry.
		host.used->ring[host.used->idx % host.num] = {head, len};
		host.used->idx++;
	}
	unsigned avail_head(unsigned n) { return host.avail->ring[n % host.num]; }

	fake_dev *d = nullptr;
	void *mem = nullptr;
	virtqueue *vq = nullptr;
	vring host{};
	char a[64], b[64], c[64];
};

TEST_F(Ring, LengthAndLayout)
{
	host_log_clear();
	// 100 is not a power of two, which the wrapping indexes need, so no queue is made.
	EXPECT_EQ(make(100), nullptr);
	EXPECT_NE(host_log().find("Bad virtqueue length 100"), std::string::npos);
	ASSERT_NE(make(128), nullptr);
	vring_del_virtqueue(vq);
	ASSERT_NE(make(256), nullptr);
	// 256 descriptors of 16 bytes fill the first 4096 bytes. The available ring follows and ends
	// inside the second page, so the used ring is rounded up to 8192. Its header takes 4 bytes and
	// its 256 entries 8 bytes each.
	EXPECT_EQ((char *)host.used - (char *)mem, 8192);
	EXPECT_EQ(vring_size(256, 4096), 8192u + 4 + 8 * 256);
}

TEST_F(Ring, DirectChainsAndAFullRing)
{
	ASSERT_NE(make(4), nullptr);
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], a, 10);
	sg_set_buf(&sg[1], b, 20);
	sg_set_buf(&sg[2], c, 30);
	// One buffer for the host to read and two for it to write take three of the four descriptors;
	// the answer is the one left free.
	EXPECT_EQ(vq->vq_ops->add_buf(vq, sg, 1, 2, a), 1);
	vq->vq_ops->kick(vq);
	EXPECT_EQ(host.avail->idx, 1);
	unsigned head = avail_head(0);
	const vring_desc &first = host.desc[head];
	EXPECT_EQ(__va((unsigned long)first.addr), (void *)a);
	EXPECT_EQ(first.flags, VRING_DESC_F_NEXT);
	const vring_desc &second = host.desc[first.next];
	EXPECT_EQ(second.flags, VRING_DESC_F_NEXT | VRING_DESC_F_WRITE);
	EXPECT_EQ(host.desc[second.next].flags, VRING_DESC_F_WRITE);

	// Two more buffers with one descriptor free: the output is pushed, the chain refused.
	int kicks = d->kicks;
	EXPECT_EQ(vq->vq_ops->add_buf(vq, sg, 1, 1, b), -ENOSPC);
	EXPECT_EQ(d->kicks, kicks + 1);

	// The host claims more than the 50 writable bytes: the driver is told 50.
	host_uses(head, 4000);
	unsigned len = 0;
	// The driver gets back the token it gave as add_buf's last argument, which here happens to be
	// the first buffer's address as well.
	EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), a);
	EXPECT_EQ(len, 50u);
	EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), nullptr);
	EXPECT_EQ(vq->vq_ops->add_buf(vq, sg, 1, 2, b), 1);  // the chain's descriptors came back
}

TEST_F(Ring, IndirectChainTakesOneDescriptor)
{
	ASSERT_NE(make(4, true), nullptr);
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], a, 10);
	sg_set_buf(&sg[1], b, 20);
	sg_set_buf(&sg[2], c, 30);
	// All three buffers sit behind one ring descriptor. The answer is 4, the queue's size,
	// although the head is in use, where the direct case answers with the free descriptors left.
	EXPECT_EQ(vq->vq_ops->add_buf(vq, sg, 2, 1, a), 4);
	vq->vq_ops->kick(vq);
	const vring_desc &head = host.desc[avail_head(0)];
	EXPECT_EQ(head.flags, VRING_DESC_F_INDIRECT);
	EXPECT_EQ(head.len, 3u * sizeof(vring_desc));
	auto *table = static_cast<vring_desc *>(__va((unsigned long)head.addr));
	EXPECT_EQ(table[0].flags, VRING_DESC_F_NEXT);
	// Links inside the table are positions in the table, not in the ring: 0 leads to 1 and 1 to 2.
	EXPECT_EQ(table[1].next, 2);
	EXPECT_EQ(table[2].flags, VRING_DESC_F_WRITE);
	// Only the third buffer is writable, with 30 bytes, so a claim of 7 passes through uncapped.
	host_uses(avail_head(0), 7);
	unsigned len = 0;
	EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), a);
	EXPECT_EQ(len, 7u);
}

TEST_F(Ring, NonsenseFromTheHostBreaksTheQueue)
{
	// 300 lies beyond the 256 descriptors; 3 is a valid index, but the single chain added does not
	// start there. Each case needs a new queue, because the first bad id ruins the old one.
	struct {
		unsigned id;
		const char *message;
	} cases[] = {{300, "test:id 300 out of range"}, {3, "test:id 3 is not a head!"}};
	for (auto &k : cases) {
		SCOPED_TRACE(k.message);
		if (vq)
			vring_del_virtqueue(vq);
		// The indexes of the previous case are still in the memory, while a new queue starts
		// counting from zero.
		memset(mem, 0, 4 * 4096);
		ASSERT_NE(make(256), nullptr);
		scatterlist sg[1];
		sg_init_one(sg, a, 8);
		ASSERT_GE(vq->vq_ops->add_buf(vq, sg, 1, 0, a), 0);
		vq->vq_ops->kick(vq);
		host_log_clear();
		host_uses(k.id, 8);
		unsigned len;
		EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), nullptr);
		EXPECT_NE(host_log().find(k.message), std::string::npos) << host_log();
		// Broken for good: even the real chain is not given back, interrupts are just taken.
		host_uses(avail_head(0), 8);
		EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), nullptr);
		EXPECT_EQ(vring_interrupt(0, vq), IRQ_HANDLED);
	}
}

TEST_F(Ring, CallbacksAndTheRaceWithEnable)
{
	// Static so that the lambda needs no capture and converts to a function pointer; cleared here
	// because it outlives a repeated run of the test.
	static int calls;
	calls = 0;
	ASSERT_NE(make(8, false, [](virtqueue *) { calls++; }), nullptr);
	EXPECT_EQ(host.avail->flags, 0);
	// Nothing has been used yet, so the interrupt is disowned and the callback does not run.
	EXPECT_EQ(vring_interrupt(0, vq), IRQ_NONE);
	scatterlist sg[1];
	sg_init_one(sg, a, 8);
	vq->vq_ops->add_buf(vq, sg, 0, 1, a);
	vq->vq_ops->kick(vq);
	vq->vq_ops->disable_cb(vq);
	EXPECT_EQ(host.avail->flags, VRING_AVAIL_F_NO_INTERRUPT);
	host_uses(avail_head(0), 8);
	// Used meanwhile: enabling says poll again.
	EXPECT_FALSE(vq->vq_ops->enable_cb(vq));
	EXPECT_EQ(vring_interrupt(0, vq), IRQ_HANDLED);
	EXPECT_EQ(calls, 1);
	unsigned len;
	// Collecting the buffer brings the driver level with the host's index, so the next enable_cb
	// has nothing left to report and answers true.
	EXPECT_EQ(vq->vq_ops->get_buf(vq, &len), a);
	EXPECT_TRUE(vq->vq_ops->enable_cb(vq));

	// The host asks not to be kicked.
	int kicks = d->kicks;
	host.used->flags = VRING_USED_F_NO_NOTIFY;
	vq->vq_ops->add_buf(vq, sg, 0, 1, a);
	vq->vq_ops->kick(vq);
	EXPECT_EQ(d->kicks, kicks);
}

}  // namespace
