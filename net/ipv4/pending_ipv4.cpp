// Placeholder of the device core's offload switch: it works through a device's ethtool flag
// operations, which no device has until ethtool exists, so there is nothing to turn off.
#include <quorv/netdevice.h>

extern "C" {
void dev_disable_lro(net_device *) {}
}
