// Host twin of the Plug and Play bus for programs that never read the firmware's device list:
// there are no devices, so a driver registers and is never probed, and the PCI routing the
// resource code reaches stays out of programs that do not test it.
#include <quorv/pnp.h>

extern "C" {
int pnp_register_driver(pnp_driver *) { return 0; }
void pnp_unregister_driver(pnp_driver *) {}
resource *pnp_get_resource(pnp_dev *, unsigned long, unsigned int) { return nullptr; }
}
