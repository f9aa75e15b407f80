// Plug and Play drivers (placeholder until the firmware's device list is read: no device is
// known, so a driver registers and is never probed).
#include <quorv/pnp.h>

extern "C" {
int pnp_register_driver(pnp_driver *) { return 0; }
void pnp_unregister_driver(pnp_driver *) {}
resource *pnp_get_resource(pnp_dev *, unsigned long, unsigned int) { return nullptr; }
}
