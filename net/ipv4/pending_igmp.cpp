// Placeholder of IGMP: only its membership limits exist, with their defaults; a device's
// multicast state needs nothing, and no device has joined a group.
#include <quorv/igmp.h>
#include <quorv/ipv4_sysctl.h>

int sysctl_igmp_max_memberships = 20;
int sysctl_igmp_max_msf = 10;

extern "C" {
void ip_mc_init_dev(in_device *) {}
void ip_mc_up(in_device *) {}
void ip_mc_down(in_device *) {}
void ip_mc_destroy_dev(in_device *) {}
// No device has joined a group.
int ip_check_mc(in_device *, unsigned int, unsigned int, unsigned short) { return 0; }
}
