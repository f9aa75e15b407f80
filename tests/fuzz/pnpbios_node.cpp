// A PnP BIOS node's data over any bytes: the three streams (allocated, possible, identifiers)
// read into a device stay within the node whatever their tags and lengths claim, every
// resource in use spans start to end, and the allocated stream written back from what was read
// stays within the node and is settled after one round (reading it again and writing it back
// changes no byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "pnp_fuzz.h"

#include <quorv/pnp.h>
#include <quorv/pnpbios.h>
#include <quorv/slab.h>

#include "../../drivers/pnp/pnpbios/pnpbios.h"

namespace {

pnp_protocol proto;

// Back to the device as allocated: no resources, options or identifiers but its own.
void forget(pnp_dev *dev)
{
	pnp_free_resources(dev);
	pnp_free_options(dev);
	for (pnp_id *id = dev->id->next; id;) {
		pnp_id *next = id->next;
		kfree(id);
		id = next;
	}
	dev->id->next = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static pnp_dev *dev = pnp_fuzz_device(&proto);
	size_t n = size < 0xffff - sizeof(pnp_bios_node) ? size : 0xffff - sizeof(pnp_bios_node);
	// Exactly the node's size: a read or write past it is caught.
	std::vector<uint8_t> buf(sizeof(pnp_bios_node) + n);
	auto *node = reinterpret_cast<pnp_bios_node *>(buf.data());
	node->size = (u16)buf.size();
	memcpy(node->data, data, n);
	pnpbios_parse_data_stream(dev, node);
	pnp_fuzz_check_spans(dev);
	if (!pnpbios_read_resources_from_node(dev, node) && !pnpbios_write_resources_to_node(dev, node)) {
		pnp_fuzz_check_spans(dev);
		std::vector<uint8_t> once = buf;
		if (pnpbios_read_resources_from_node(dev, node) || pnpbios_write_resources_to_node(dev, node) || buf != once)
			__builtin_trap();
	}
	forget(dev);
	return 0;
}
