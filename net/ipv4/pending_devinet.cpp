// Placeholder of the IPv4 interface settings: forwarding is off in every namespace until the
// "all" settings exist.
#include <quorv/ipv4_sysctl.h>

int ipv4_devconf_all_forwarding(net *) { return 0; }
