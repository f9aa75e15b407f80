// Placeholder of the device core's offload switch: no device does large receive offload yet.
#include "pending_ipv4.h"

extern "C" {
void dev_disable_lro(net_device *) {}
}
