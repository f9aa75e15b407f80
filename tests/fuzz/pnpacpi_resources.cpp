// A device's _CRS and _PRS templates over any bytes, as Plug and Play over ACPI converts them:
// the current resources and the option lists are read within the templates (or refused), every
// resource in use spans start to end, and the "resources" and "options" files show them within
// their page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "pnp_fuzz.h"
#include "kit_fixture.h"

#include <quorv/pnp.h>
#include <quorv/slab.h>

#include "../../drivers/pnp/pnpacpi/pnpacpi.h"

namespace {

pnp_protocol proto;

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
	static pnp_dev *dev = pnp_fuzz_device(&proto);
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
	pnp_fuzz_check_spans(dev);
	check_file(dev, &pnp_interface_attrs[0]);
	check_file(dev, &pnp_interface_attrs[1]);
	pnp_free_resources(dev);
	pnp_free_options(dev);
	return 0;
}
