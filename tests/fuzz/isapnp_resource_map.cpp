// A simulated ISA Plug and Play card whose resource map is any bytes, found by the real scan:
// the map is read within what the card gives (a card that never ends its map is cut off), the
// card and its logical devices are made or refused, every current resource in use spans
// start to end, and each device's "resources", "options" and "id" files show within their page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../unit/isapnp/card_sim.h"

#include <quorv/pnp.h>

using namespace isapnp_sim;

namespace {

void check_device(pnp_dev *dev)
{
	static const unsigned long types[] = {RES_TYPE_IO, RES_TYPE_MEM, RES_TYPE_IRQ, RES_TYPE_DMA};
	for (unsigned long type : types)
		for (unsigned int i = 0; resource *res = pnp_get_resource(dev, type, i); i++)
			if (!(res->flags & RES_DISABLED) && res->end < res->start)
				__builtin_trap();
	static char page[4096];
	for (device_attribute *attr = pnp_interface_attrs; attr->attr.name; attr++) {
		ssize_t n = attr->show(&dev->dev, attr, page);
		if (n < 0 || n >= 4096 || page[n] != '\0')
			__builtin_trap();
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!prepare_scan())
		__builtin_trap();
	bus sim;
	sim.cards.push_back(card("QRV1001", 1, bytes(data, data + size)));
	sim.attach();
	if (isapnp_init())
		__builtin_trap();
	pnp_card *c;
	list_for_each_entry(c, &isapnp_protocol.cards, protocol_list) {
		pnp_dev *dev;
		list_for_each_entry(dev, &c->devices, card_list)
			check_device(dev);
	}
	remove_scan();
	return 0;
}
