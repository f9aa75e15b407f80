// Placeholder of the IPv4 start-up's multicast-routing step: there is no multicast routing
// to bring up, so it succeeds at once.
#include "pending_inet.h"

extern "C" {
int ip_mr_init(void) { return 0; }
}
