// Placeholder of the IPv4 transmit path: only its default TTL setting exists yet.
#include <quorv/ipv4_sysctl.h>

int sysctl_ip_default_ttl = 64;
