// Placeholder of ICMP's error sending: no ICMP message leaves the host yet (the reassembly
// timeout, the only caller so far, loses nothing else by it).
#include <quorv/icmp.h>

void icmp_send(sk_buff *, int, int, __be32) {}
