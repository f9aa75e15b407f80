// Devices from the oguest device page: the scan, features, configuration, status changes and
// kicks told to the host, and virtqueues in host pages (one the host sized wrongly undoes those
// made before it).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "early_ioremap_host.h"
#include "host_kernel.h"
#include "oguest_host.h"
#include "../../../drivers/base/base.h"

#include <asm/oguest.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/bootmem.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/irq.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

extern "C" int oguest_devices_init(void);

namespace {

// The host's pages: the device page, then the rings of the queues.
alignas(4096) u8 device_page[4096];
alignas(4096) u8 rings[5][4096];

unsigned long pfn_of(const void *p) { return (unsigned long)host_phys_of(p) >> PAGE_SHIFT; }

// A descriptor: type, queues (num, irq, ring page), host feature bytes, configuration bytes.
unsigned put_desc(unsigned at, u8 type, std::vector<std::pair<u16, u8 *>> vqs, std::vector<u8> features,
		  std::vector<u8> config)
{
	u8 *d = device_page + at;
	d[0] = type;
	d[1] = (u8)vqs.size();
	d[2] = (u8)features.size();
	d[3] = (u8)config.size();
	d[4] = 0;
	u8 *p = d + 5;
	u16 irq = 5;
	for (auto &[num, ring] : vqs) {
		u32 pfn = (u32)pfn_of(ring);
		memcpy(p, &num, 2);
		memcpy(p + 2, &irq, 2);
		memcpy(p + 4, &pfn, 4);
		p += 8;
		irq++;
	}
	memcpy(p, features.data(), features.size());
	p += 2 * features.size();
	memcpy(p, config.data(), config.size());
	p += config.size();
	return (unsigned)(p - device_page);
}

// The page is scanned once per program (devices of the page are never removed).
std::vector<virtio_device *> &devices()
{
	static std::vector<virtio_device *> found = [] {
		idr_init_cache();
		EXPECT_TRUE(!devices_init() && !buses_init() && !classes_init() && !bus_register(&virtio_bus));
		unsigned next = put_desc(0, 3, {{16, rings[0]}, {16, rings[1]}}, {0x01, 0, 0, 0x08}, {80, 0, 25, 0, 1, 2, 3, 4});
		EXPECT_EQ(next, 37u);
		next = put_desc(next, 4, {{256, rings[2]}}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {});
		EXPECT_EQ(next, 66u);
		max_pfn = pfn_of(device_page);
		host_early_ioremap().direct_ioremap = true;
		const char *name = pv_info.name;
		pv_info.name = "oguest";
		oguest_sim_host host;
		EXPECT_EQ(oguest_devices_init(), 0);
		pv_info.name = name;
		std::vector<virtio_device *> v;
		bus_for_each_dev(&virtio_bus, nullptr, &v, [](device *d, void *data) {
			static_cast<std::vector<virtio_device *> *>(data)->push_back(dev_to_virtio(d));
			return 0;
		});
		// Registration reset and acknowledged each device, telling the host each time at its
		// descriptor's address.
		for (virtio_device *d : v)
			EXPECT_EQ(d->config->get_status(d), VIRTIO_CONFIG_S_ACKNOWLEDGE);
		EXPECT_EQ(host.calls.size(), 4u);
		return v;
	}();
	return found;
}

class oguest_devices : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_early_ioremap().direct_ioremap = true;
		ASSERT_EQ(devices().size(), 2u);
		console = devices()[0];
		rng = devices()[1];
	}
	virtio_device *console = nullptr, *rng = nullptr;
};

TEST_F(oguest_devices, DescriptorsBecomeDevicesUnderTheRoot)
{
	EXPECT_EQ(console->id.device, 3u);
	EXPECT_EQ(rng->id.device, 4u);
	ASSERT_NE(console->dev.parent, nullptr);
	EXPECT_STREQ(dev_name(console->dev.parent), "oguest");
}

TEST_F(oguest_devices, FeaturesAreBitArraysOfTheDescriptor)
{
	EXPECT_EQ(console->config->get_features(console), 0x08000001u);
	// Eight bytes of features: only the first 32 bits are reported.
	EXPECT_EQ(rng->config->get_features(rng), 0xffffffffu);
	// A transport bit the ring does not support is dropped before the host hears.
	console->features[0] = 1u << 0 | 1u << 27 | 1u << 31;
	console->config->finalize_features(console);
	const u8 *accepted = device_page + 5 + 16 + 4;
	EXPECT_EQ(std::vector<u8>(accepted, accepted + 4), (std::vector<u8>{0x01, 0, 0, 0x08}));
	console->features[0] = 0;
	console->config->finalize_features(console);
	EXPECT_EQ(std::vector<u8>(accepted, accepted + 4), (std::vector<u8>{0, 0, 0, 0}));
}

TEST_F(oguest_devices, ConfigurationReadsStayInsideTheSpace)
{
	u16 cols = 0;
	console->config->get(console, 0, &cols, 2);
	EXPECT_EQ(cols, 80u);
	u8 b = 9;
	console->config->set(console, 7, &b, 1);
	u8 back = 0;
	console->config->get(console, 7, &back, 1);
	EXPECT_EQ(back, 9u);
	// Past the eight bytes: zeros, and the descriptor after it is untouched.
	u32 past = 0xffffffff;
	console->config->get(console, 6, &past, 4);
	EXPECT_EQ(past, 0u);
	console->config->set(console, 8, &past, 4);
	EXPECT_EQ(device_page[37], 4u);
	EXPECT_NE(host_log().find("beyond 8 bytes"), std::string::npos);
}

TEST_F(oguest_devices, StatusAndKicksAreToldToTheHost)
{
	oguest_sim_host host;
	unsigned long page = max_pfn << PAGE_SHIFT;
	console->config->set_status(console, VIRTIO_CONFIG_S_ACKNOWLEDGE | VIRTIO_CONFIG_S_DRIVER);
	rng->config->reset(rng);
	EXPECT_EQ(rng->config->get_status(rng), 0u);
	ASSERT_EQ(host.calls.size(), 2u);
	EXPECT_EQ(host.calls[0].nr, (unsigned long)OGUEST_HCALL_NOTIFY);
	EXPECT_EQ(host.calls[0].a1, page);
	EXPECT_EQ(host.calls[1].a1, page + 37);

	// Queues: more than the descriptor has is refused before any is made.
	virtqueue *vqs[3];
	vq_callback_t *callbacks[3] = {nullptr, nullptr, nullptr};
	const char *names[3] = {"a", "b", "c"};
	EXPECT_EQ(console->config->find_vqs(console, 3, vqs, callbacks, names), -ENOENT);
	EXPECT_TRUE(list_empty(&console->vqs));

	// A 256-entry ring with 4096-byte alignment takes 10244 bytes: three pages are mapped.
	host_early_ioremap().io_maps.clear();
	ASSERT_EQ(rng->config->find_vqs(rng, 1, vqs, callbacks, names), 0);
	ASSERT_FALSE(host_early_ioremap().io_maps.empty());
	EXPECT_EQ(host_early_ioremap().io_maps.back().size, 3u * 4096);
	EXPECT_EQ(vring_size(256, 4096), 10244u);
	host.calls.clear();
	vqs[0]->vq_ops->kick(vqs[0]);
	ASSERT_EQ(host.calls.size(), 1u);
	EXPECT_EQ(host.calls[0].a1, (unsigned long)host_phys_of(rings[2]));
	rng->config->del_vqs(rng);
	EXPECT_TRUE(list_empty(&rng->vqs));
}

TEST_F(oguest_devices, AQueueTheHostSizedWronglyUndoesTheQueuesBeforeIt)
{
	oguest_sim_host host;
	virtqueue *vqs[2] = {};
	vq_callback_t *callbacks[2] = {nullptr, nullptr};
	const char *names[2] = {"in", "out"};
	// The console's second queue record says 100 entries: no ring has that length.
	u8 *num = device_page + 5 + 8;
	u16 good, bad = 100;
	memcpy(&good, num, 2);
	memcpy(num, &bad, 2);
	EXPECT_EQ(console->config->find_vqs(console, 2, vqs, callbacks, names), -ENOMEM);
	memcpy(num, &good, 2);
	EXPECT_NE(host_log().find("Bad virtqueue length 100"), std::string::npos);
	EXPECT_TRUE(list_empty(&console->vqs));
	EXPECT_EQ(irq_to_desc(5)->action, nullptr) << "the first queue's interrupt is given back";

	ASSERT_EQ(console->config->find_vqs(console, 2, vqs, callbacks, names), 0);
	console->config->del_vqs(console);
	EXPECT_TRUE(list_empty(&console->vqs));
}

}
