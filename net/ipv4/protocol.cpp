// The receive handlers of IPv4's upper protocols, by protocol number.
#include <quorv/export.h>
#include <quorv/protocol.h>
#include <quorv/spinlock.h>
#include <quorv/netdevice.h>

namespace {
// Keeps one handler per protocol number: a slot is claimed only while empty and cleared only for
// its present holder, both under one lock.
DEFINE_SPINLOCK(inet_proto_lock);
}

extern "C" {
const net_protocol *inet_protos[MAX_INET_PROTOS];

int inet_add_protocol(const net_protocol *prot, unsigned char num)
{
	int ret = -1;
	spin_lock_bh(&inet_proto_lock);
	if (!inet_protos[num]) {
		inet_protos[num] = prot;
		ret = 0;
	}
	spin_unlock_bh(&inet_proto_lock);
	return ret;
}
EXPORT_SYMBOL(inet_add_protocol);

int inet_del_protocol(const net_protocol *prot, unsigned char num)
{
	int ret = -1;
	spin_lock_bh(&inet_proto_lock);
	if (inet_protos[num] == prot) {
		inet_protos[num] = nullptr;
		ret = 0;
	}
	spin_unlock_bh(&inet_proto_lock);
	// Waits for receivers that may still be using the old handler, so it must come before the
	// caller frees it.
	synchronize_net();
	return ret;
}
EXPORT_SYMBOL(inet_del_protocol);
}
