// The loadable module tidelan: probes its one board at load and releases it at unload.
// "irq" is accepted and kept for compatibility: the board is always on line 10.
#include <quorv/err.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>
#include <quorv/tidelan.h>

namespace {
int debug = -1;
int irq = TIDELAN_IRQ;

int tidelan_init_module(void)
{
	if (debug >= 0)
		tidelan_debug = debug;
	net_device *dev = itidelan_probe(-1);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);
	dev_tidelan = dev;
	return 0;
}

void tidelan_cleanup_module(void) { tidelan_remove(dev_tidelan); }
}  // namespace

module_param(debug, int, 0);
MODULE_PARM_DESC(debug, "itidelan debug mask");
module_param(irq, int, 0);
MODULE_PARM_DESC(irq, "Apricot IRQ number");
module_param(tidelan_debug, int, 0);
MODULE_PARM_DESC(tidelan_debug, "itidelan debug mask");
module_init(tidelan_init_module);
module_exit(tidelan_cleanup_module);
MODULE_LICENSE("GPL");
