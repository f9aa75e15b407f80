// Placeholder for the IPsec policy database's per-socket policies: with no key manager
// registered, every policy a socket sets through options 34 and 35 is refused with -EINVAL.
#include <quorv/errno.h>
#include <quorv/ipv6_sock.h>

extern "C" {
int xfrm_user_policy(sock *, int, u8 __user *, int) { return -EINVAL; }
}
