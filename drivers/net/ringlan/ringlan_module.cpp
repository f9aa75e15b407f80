// The loadable module ringlan: a library for board drivers; loading and unloading it does
// nothing but make its calls available.
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/ringlan.h>

namespace {
int ringlan_module_init(void) { return 0; }
void ringlan_module_exit(void) {}
}  // namespace

EXPORT_SYMBOL(NSringlan_init);
EXPORT_SYMBOL(__alloc_ei_netdev);
EXPORT_SYMBOL(ei_netdev_ops);
EXPORT_SYMBOL(ei_poll);
EXPORT_SYMBOL(ei_interrupt);
EXPORT_SYMBOL(ei_tx_timeout);
EXPORT_SYMBOL(ei_set_multicast_list);
EXPORT_SYMBOL(ei_get_stats);
EXPORT_SYMBOL(ei_start_xmit);
EXPORT_SYMBOL(ei_close);
EXPORT_SYMBOL(ei_open);

module_init(ringlan_module_init);
module_exit(ringlan_module_exit);
MODULE_LICENSE("GPL");
