// The backing device of memory-mapped character devices, apart from the device registry so that
// registry users do not link the writeback machinery.
#include <quorv/backing-dev.h>
#include <quorv/cdev.h>
#include <quorv/init.h>
#include <quorv/panic.h>

extern "C" {
// Every mapping capability, no dirty accounting of their own.
backing_dev_info directly_mappable_cdev_bdi = {
	.capabilities = 0xff,
	.name = "char",
};

void chrdev_bdi_init(void)
{
	if (bdi_init(&directly_mappable_cdev_bdi))
		panic("chrdev_init: cannot set up the character devices' backing device\n");
}
}
