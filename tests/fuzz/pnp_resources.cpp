// The "resources" file of a Plug and Play device over any text: the command language (set with
// any items, auto, fill, clear, get, disable, activate) on an inactive device with options ends
// every write with the byte count or an error, and the file reads back within its page, one
// well-formed line per resource.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pnp.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../drivers/pnp/base.h"

namespace {

pnp_protocol proto;

pnp_dev *make_device()
{
	current->ve_task_info.exec_env = &ve0;
	if (bus_register(&pnp_bus_type) || pnp_register_protocol(&proto))
		__builtin_trap();
	pnp_dev *dev = pnp_alloc_dev(&proto, 0, "QRV0b01");
	dev->capabilities = PNP_READ | PNP_WRITE | PNP_DISABLE | PNP_CONFIGURABLE;
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = (1ul << 3) | (1ul << 5) | (1ul << 9);
	unsigned int set = pnp_new_dependent_set(dev, PNP_RES_PRIORITY_PREFERRED);
	pnp_register_port_resource(dev, set, 0x220, 0x280, 0x20, 16, 0);
	pnp_register_irq_resource(dev, set, map, PNP_IRQ_HIGHEDGE);
	pnp_register_dma_resource(dev, 0, 0x0b, 0);
	pnp_register_mem_resource(dev, 0, 0xd0000, 0xdffff, 0x1000, 0x1000, PNP_MEM_WRITEABLE);
	if (pnp_add_device(dev))
		__builtin_trap();
	return dev;
}

bool line_ok(const std::string &line)
{
	static const char *const prefixes[] = {"io ", "mem ", "irq ", "dma "};
	for (const char *p : prefixes)
		if (!line.compare(0, strlen(p), p))
			return true;
	return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static pnp_dev *dev = make_device();
	// sysfs hands a store at most a page, terminated.
	std::string text(reinterpret_cast<const char *>(data), size < 4095 ? size : 4095);
	text = text.c_str();
	dev->active = 0;
	device_attribute *attr = &pnp_interface_attrs[0];
	ssize_t r = attr->store(&dev->dev, attr, text.c_str(), text.size());
	if (r != (ssize_t)text.size() && r != -EBUSY && r != -EINVAL && r != -ENODEV && r != -EIO && r != -ENOMEM)
		__builtin_trap();
	static char page[4096];
	ssize_t n = attr->show(&dev->dev, attr, page);
	if (n < 0 || n >= 4096 || page[n] != '\0')
		__builtin_trap();
	std::string out(page, (size_t)n);
	size_t pos = out.find('\n');
	if (out.compare(0, 8, "state = ") || pos == std::string::npos)
		__builtin_trap();
	for (size_t next; pos + 1 < out.size(); pos = next) {
		next = out.find('\n', pos + 1);
		if (next == std::string::npos)
			break;  // a page cut short
		if (!line_ok(out.substr(pos + 1, next - pos - 1)))
			__builtin_trap();
	}
	pnp_free_resources(dev);
	return 0;
}
