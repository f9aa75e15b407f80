// Placeholder of the multicast-routing step of the IPv4 start-up: there is nothing to bring
// up, so it succeeds at once.
#include "pending_inet.h"

extern "C" {
int ip_mr_init(void) { return 0; }
}
