// Placeholder of ARP: no table, so a device gets no ARP parameters, nothing is announced or
// resolved and no ARP ioctl is understood.
#include <quorv/arp.h>
#include <quorv/errno.h>

extern "C" {
neigh_parms *arp_parms_alloc(net_device *) { return nullptr; }
void arp_ifdown(net_device *) {}
void arp_send_gratuitous(net_device *, unsigned int) {}
unsigned char arp_gateway_state(net_device *, unsigned int) { return 0; }
void arp_init(void) {}
int arp_ioctl(net *, unsigned int, void __user *) { return -EINVAL; }
}
