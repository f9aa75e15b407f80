// Stand-ins for the steps of the IPv4 start-up that are not built yet. With no
// transport registered, inetsw stays empty and socket(2, type, protocol) answers as for a
// missing protocol once its module requests come back empty.
#include <quorv/inet_sockstat.h>
#include <quorv/sock.h>

#include "pending_inet.h"

extern "C" {
int inet_register_protos(void) { return 0; }
void inet_add_handlers(void) {}
void inet_register_builtin_protosw(void) {}
int ip_mr_init(void) { return 0; }
// The transports' files wait for them; the statistics files exist.
int ipv4_proc_init(void) { return ip_misc_proc_init(); }
void sk_release_cached_route(sock *) {}
}
