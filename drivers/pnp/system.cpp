// The system board's resource devices (PNP0c01, PNP0c02): their I/O and memory ranges are
// claimed in the resource trees as non-busy containers, so no other device is placed there
// while drivers can still request ranges inside them.
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

#include "base.h"

extern "C" {

static void reserve_range(pnp_dev *dev, resource_size_t start, resource_size_t end, bool port)
{
	char *regionid = static_cast<char *>(kmalloc(16, GFP_KERNEL));
	if (!regionid)
		return;
	snprintf(regionid, 16, "pnp %s", dev_name(&dev->dev));
	resource *res = __request_region(port ? &ioport_resource : &iomem_resource, start, end - start + 1, regionid, 0);
	if (res)
		res->flags &= ~RES_BUSY;
	else
		kfree(regionid);
	pnp_printk(KERN_INFO, dev, "%s range 0x%llx-0x%llx %s reserved\n", port ? "ioport" : "iomem",
		(unsigned long long)start, (unsigned long long)end, res ? "has been" : "could not be");
}

static int system_pnp_probe(pnp_dev *dev, const pnp_device_id *)
{
	resource *res;
	for (unsigned int i = 0; (res = pnp_get_resource(dev, RES_TYPE_IO, i)); i++) {
		// Below 0x100 is the PC's own hardware, which the kernel reserves itself.
		if ((res->flags & RES_DISABLED) || res->start == 0 || res->start < 0x100 || res->end < res->start)
			continue;
		reserve_range(dev, res->start, res->end, true);
	}
	for (unsigned int i = 0; (res = pnp_get_resource(dev, RES_TYPE_MEM, i)); i++) {
		if (res->flags & RES_DISABLED)
			continue;
		reserve_range(dev, res->start, res->end, false);
	}
	return 0;
}

static const pnp_device_id pnp_dev_table[] = {
	{"PNP0c02", 0},
	{"PNP0c01", 0},
	{"", 0},
};

pnp_driver system_pnp_driver = {
	.name = "system",
	.id_table = pnp_dev_table,
	.flags = PNP_DRIVER_RES_DO_NOT_CHANGE,
	.probe = system_pnp_probe,
};

int pnp_system_init(void) { return pnp_register_driver(&system_pnp_driver); }
fs_initcall(pnp_system_init);

}  // extern "C"
