// Placeholder of ARP's route binding: until ARP's table exists routes get no neighbour entry.
// Weak, so that ARP's own definition takes its place as soon as it is linked.
#include <quorv/arp.h>

extern "C" {
__attribute__((weak)) int arp_bind_neighbour(dst_entry *) { return 0; }
}
