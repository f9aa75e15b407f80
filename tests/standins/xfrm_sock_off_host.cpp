// Host twin of the per-socket IPsec policies for tests of the layers below IPsec: no socket
// carries a policy, so cloning and releasing one has nothing to copy or delete, and the policy
// database stays out of the program.
#include <quorv/xfrm.h>

extern "C" {
int __xfrm_sk_clone_policy(sock *) { return 0; }
void xfrm_sk_free_policy(sock *) {}
}
