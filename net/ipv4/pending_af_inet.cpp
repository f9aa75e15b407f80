// Placeholder of the PF_INET family's start-up: registers the SNMP counters, the statistics
// files, the peer store and reassembly in the order the family's start-up will, and holds the
// family's host settings with their defaults.
#include <quorv/init.h>
#include <quorv/inet_sockstat.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/printk.h>
#include <quorv/snmp.h>

struct ipv4_config ipv4_config;
int sysctl_ip_nonlocal_bind;
int sysctl_ip_dynaddr;

namespace {
int ipv4_pending_init(void)
{
	inet_initpeers();  // the IP layer's own start-up does this
	if (init_ipv4_mibs())
		printk(KERN_CRIT "inet_init: Cannot init ipv4 mibs\n");
	ip_misc_proc_init();
	ipfrag_init();
	return 0;
}
fs_initcall(ipv4_pending_init);
}  // namespace
