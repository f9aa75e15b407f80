// What the C2 port core offers board drivers.
#include <quorv/c2port.h>
#include <quorv/export.h>

EXPORT_SYMBOL(c2port_device_register);
EXPORT_SYMBOL(c2port_device_unregister);
