// SNAP: clients named by a 5-byte protocol identifier behind SAP 0xAA.
#include <quorv/datalink.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/llc.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/byteorder.h>

// Shares the one SNAP SAP among clients told apart by a 5-byte identifier. snap_init() opens the
// SAP with snap_rcv(), which finds the client for each frame, strips the identifier and calls its
// receiver; snap_request() puts the identifier back in front when sending. Lookups run under RCU
// or snap_lock, and changes to the list need snap_lock.
#define SNAP_ID_LEN 5
#define ETH_P_SNAP 0x0005

static LIST_HEAD(snap_list);
static DEFINE_SPINLOCK(snap_lock);
static llc_sap *snap_sap;

static datalink_proto *find_snap_client(const unsigned char *desc)
{
	datalink_proto *p;
	list_for_each_entry_rcu(p, &snap_list, node)
		if (!memcmp(p->type, desc, SNAP_ID_LEN))
			return p;
	return nullptr;
}

static int snap_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	static packet_type snap_packet_type = {.type = htons(ETH_P_SNAP)};
	int rc = 1;
	if (!pskb_may_pull(skb, SNAP_ID_LEN))
		goto drop;
	rcu_read_lock();
	{
		datalink_proto *proto = find_snap_client(skb->transport_header);
		if (proto) {
			skb->transport_header += SNAP_ID_LEN;
			skb_pull_rcsum(skb, SNAP_ID_LEN);
			// The receiver runs inside the read section, so unregister_snap_client() cannot free
			// the client under it; it must not sleep.
			rc = proto->rcvfunc(skb, dev, &snap_packet_type, orig_dev);
		}
		rcu_read_unlock();
		if (proto)
			return rc;
	}
drop:
	kfree_skb(skb);
	return 1;
}

static int snap_request(datalink_proto *dl, sk_buff *skb, unsigned char *dest)
{
	memcpy(skb_push(skb, SNAP_ID_LEN), dl->type, SNAP_ID_LEN);
	llc_build_and_send_ui_pkt(snap_sap, skb, dest, snap_sap->laddr.lsap);
	return 0;
}

extern "C" datalink_proto *register_snap_client(const unsigned char *desc,
						int (*rcvfunc)(sk_buff *, net_device *, packet_type *, net_device *))
{
	datalink_proto *proto = nullptr;
	spin_lock_bh(&snap_lock);
	// An identifier has one owner: a second registration gets null, just as a failed allocation
	// does.
	if (find_snap_client(desc))
		goto out;
	proto = (datalink_proto *)kzalloc(sizeof(*proto), GFP_ATOMIC);
	if (!proto)
		goto out;
	memcpy(proto->type, desc, SNAP_ID_LEN);
	proto->rcvfunc = rcvfunc;
	proto->header_length = SNAP_ID_LEN + 3;
	proto->request = snap_request;
	// Readers may see the client as soon as it is linked, so its fields are filled in first.
	list_add_rcu(&proto->node, &snap_list);
out:
	spin_unlock_bh(&snap_lock);
	synchronize_net();
	return proto;
}

extern "C" void unregister_snap_client(datalink_proto *proto)
{
	spin_lock_bh(&snap_lock);
	list_del_rcu(&proto->node);
	spin_unlock_bh(&snap_lock);
	// A receiver may still be using the unlinked client; the memory goes only after such readers
	// are done.
	synchronize_net();
	kfree(proto);
}

extern "C" int snap_init(void)
{
	snap_sap = llc_sap_open(LLC_SAP_SNAP, snap_rcv);
	if (!snap_sap) {
		pr_crit("SNAP - unable to register with 802.2\n");
		return -EBUSY;
	}
	return 0;
}
device_initcall(snap_init);
