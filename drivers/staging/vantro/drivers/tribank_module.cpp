// The loadable module tribank: its driver in the acquisition framework and the routines it
// exports to other drivers.
#include <quorv/export.h>
#include <quorv/module.h>

#include "tribank.h"

namespace {

vantro_driver driver_tribank = {
	.next = nullptr,
	.driver_name = "tribank",
	.module = THIS_MODULE,
	.attach = dev_tribank_attach,
	.detach = dev_tribank_detach,
};

int __init driver_tribank_init_module(void) { return vantro_driver_register(&driver_tribank); }

void __exit driver_tribank_cleanup_module(void) { vantro_driver_unregister(&driver_tribank); }

}  // namespace

EXPORT_SYMBOL(subdev_tribank_init);
EXPORT_SYMBOL(subdev_tribank_init_irq);
EXPORT_SYMBOL(subdev_tribank_cleanup);
EXPORT_SYMBOL(subdev_tribank_interrupt);

module_init(driver_tribank_init_module);
module_exit(driver_tribank_cleanup_module);
MODULE_DESCRIPTION("Programmable peripheral interface digital I/O");
MODULE_LICENSE("GPL");
