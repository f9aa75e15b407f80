// Placeholder of the destination cache's buffer link: no buffer carries a route yet, so a
// buffer without a device has no route device either.
#include <quorv/ip.h>

net_device *ip_defrag_route_dev(const sk_buff *) { return nullptr; }
