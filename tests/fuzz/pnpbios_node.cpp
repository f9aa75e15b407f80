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

#include <quorv/pnp.h>
#include <quorv/pnpbios.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

#include "../../drivers/pnp/base.h"
#include "../../drivers/pnp/pnpbios/pnpbios.h"

namespace {

pnp_protocol proto;

pnp_dev *make_device()
{
	current->ve_task_exec = &ve0;
	if (bus_register(&pnp_bus_type) || pnp_register_protocol(&proto))
		__builtin_trap();
	pnp_dev *dev = pnp_alloc_dev(&proto, 0, "PNP0c02");
	if (!dev)
		__builtin_trap();
	return dev;
}

void check_spans(pnp_dev *dev)
{
	static const unsigned long types[] = {RES_TYPE_IO, RES_TYPE_MEM, RES_TYPE_IRQ, RES_TYPE_DMA};
	for (unsigned long type : types)
		for (unsigned int i = 0; resource *res = pnp_get_resource(dev, type, i); i++)
			if (!(res->flags & RES_DISABLED) && res->end < res->start)
				__builtin_trap();
}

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
	static pnp_dev *dev = make_device();
	size_t n = size < 0xffff - sizeof(pnp_bios_node) ? size : 0xffff - sizeof(pnp_bios_node);
	// Exactly the node's size: a read or write past it is caught.
	std::vector<uint8_t> buf(sizeof(pnp_bios_node) + n);
	auto *node = reinterpret_cast<pnp_bios_node *>(buf.data());
	node->size = (u16)buf.size();
	memcpy(node->data, data, n);
	pnpbios_parse_data_stream(dev, node);
	check_spans(dev);
	if (!pnpbios_read_resources_from_node(dev, node) && !pnpbios_write_resources_to_node(dev, node)) {
		check_spans(dev);
		std::vector<uint8_t> once = buf;
		if (pnpbios_read_resources_from_node(dev, node) || pnpbios_write_resources_to_node(dev, node) || buf != once)
			__builtin_trap();
	}
	forget(dev);
	return 0;
}
