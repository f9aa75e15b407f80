// Placeholder of the IPv4 route cache: there is no cache yet, so a flush has nothing to drop.
#include <quorv/ipv4_sysctl.h>

void rt_cache_flush(net *, int) {}
