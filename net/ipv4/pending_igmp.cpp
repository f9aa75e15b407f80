// Placeholder of IGMP: only its membership limits exist yet, with their defaults.
#include <quorv/ipv4_sysctl.h>

int sysctl_igmp_max_memberships = 20;
int sysctl_igmp_max_msf = 10;
