// The oguest device page rewritten by the host after the scan, any bytes: the counts of each
// descriptor, its status, feature arrays and configuration. The transport's feature,
// configuration and status operations, with any offsets and lengths, read and write only
// inside the page, the device page being exactly one page of host memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "early_ioremap_host.h"
#include "../../drivers/base/base.h"
#include "../pvsim/oguest_host.h"

#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/bootmem.h>
#include <quorv/idr.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>

extern "C" int oguest_devices_init(void);

namespace {
u8 *device_page;

// Two devices, the second one's configuration ending at the page's last byte.
std::vector<virtio_device *> scan_once()
{
	device_page = (u8 *)aligned_alloc(4096, 4096);
	memset(device_page, 0, 4096);
	const u8 first[] = {3, 0, 4, 8, 0, 1, 0, 0, 0x08, 0, 0, 0, 0, 80, 0, 25, 0, 0, 0, 0, 0};
	memcpy(device_page, first, sizeof(first));
	device_page[sizeof(first)] = 4;  // type 4: no queues, no features, the rest configuration
	device_page[sizeof(first) + 3] = 255;
	idr_init_cache();
	if (devices_init() || buses_init() || classes_init() || bus_register(&virtio_bus))
		abort();
	max_pfn = (unsigned long)host_phys_of(device_page) >> PAGE_SHIFT;
	host_early_ioremap().direct_ioremap = true;
	pv_info.name = "oguest";
	oguest_sim_host host;
	oguest_devices_init();
	std::vector<virtio_device *> v;
	bus_for_each_dev(&virtio_bus, nullptr, &v, [](device *d, void *data) {
		static_cast<std::vector<virtio_device *> *>(data)->push_back(dev_to_virtio(d));
		return 0;
	});
	return v;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static std::vector<virtio_device *> devs = scan_once();
	static oguest_sim_host host;
	if (size < 8)
		return 0;
	// The host's rewrite: the first bytes of the page, from the input.
	size_t n = size - 8 < 4096 ? size - 8 : 4096;
	memcpy(device_page, data + 8, n);
	unsigned offset = data[0] | data[1] << 8, len = data[2] % 64;
	u8 buf[64];
	for (virtio_device *v : devs) {
		(void)v->config->get_features(v);
		v->features[0] = data[3] | data[4] << 8 | (u32)data[5] << 16 | (u32)data[6] << 24;
		v->config->finalize_features(v);
		v->config->get(v, offset, buf, len);
		v->config->set(v, offset, buf, len);
		if (data[7])
			v->config->set_status(v, data[7]);
		(void)v->config->get_status(v);
	}
	host.calls.clear();
	return 0;
}
