// A device's _CRS and _PRS templates over any bytes, as Plug and Play over ACPI converts them:
// the current resources and the option lists are read within the templates (or refused), every
// resource in use spans start to end, and the "resources" and "options" files show them within
// their page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/pnp.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

#include "../../drivers/pnp/base.h"
#include "../../drivers/pnp/pnpacpi/pnpacpi.h"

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

void check_file(pnp_dev *dev, device_attribute *attr)
{
	static char page[4096];
	ssize_t n = attr->show(&dev->dev, attr, page);
	if (n < 0 || n >= 4096 || page[n] != '\0')
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static pnp_dev *dev = make_device();
	if (size < 1)
		return 0;
	// The first byte splits the rest between the two templates.
	size_t split = 1 + (size - 1) * data[0] / 255;
	std::vector<u8> crs(data + 1, data + split), prs(data + split, data + size);
	if (prs.empty())
		prs.push_back(0x79);
	dev->data = kit_device_with_templates(crs, prs);
	if (!dev->data)
		return 0;
	pnpacpi_parse_allocated_resource(dev);
	pnpacpi_parse_resource_option_data(dev);
	check_spans(dev);
	check_file(dev, &pnp_interface_attrs[0]);
	check_file(dev, &pnp_interface_attrs[1]);
	pnp_free_resources(dev);
	pnp_free_options(dev);
	return 0;
}
