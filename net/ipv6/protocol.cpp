// The next-header handlers of received IPv6 packets, one slot per next-header value.
#include <quorv/export.h>
#include <quorv/ipv6.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>

extern "C" {

const inet6_protocol *inet6_protos[MAX_INET_PROTOS6];

}

namespace {
spinlock_t inet6_proto_lock = __SPIN_LOCK_UNLOCKED(inet6_proto_lock);
}

extern "C" {

int inet6_add_protocol(const inet6_protocol *prot, unsigned char num)
{
	int ret = -1;
	spin_lock_bh(&inet6_proto_lock);
	if (!inet6_protos[num]) {
		rcu_assign_pointer(inet6_protos[num], prot);
		ret = 0;
	}
	spin_unlock_bh(&inet6_proto_lock);
	return ret;
}
EXPORT_SYMBOL(inet6_add_protocol);

int inet6_del_protocol(const inet6_protocol *prot, unsigned char num)
{
	int ret = -1;
	spin_lock_bh(&inet6_proto_lock);
	if (inet6_protos[num] == prot) {
		inet6_protos[num] = nullptr;
		ret = 0;
	}
	spin_unlock_bh(&inet6_proto_lock);
	synchronize_net();
	return ret;
}
EXPORT_SYMBOL(inet6_del_protocol);

}  // extern "C"
