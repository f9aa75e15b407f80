// Multicast routing's control: the daemon's raw IGMP socket takes over a namespace with
// MRT_INIT and fills its vif table and cache; its counters are read by ioctl; its departure
// clears what it made. Boot registers the cache, the per-namespace tables and PIM.
#include "ipmr_internal.h"

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/uaccess.h>

namespace {

constexpr int MROUTE_VERSION = 0x0305;

// The IPV4_DEVCONF numbers start at 1 and the array at 0, hence the - 1. Both callers hold the
// rtnl lock around this change.
void all_mc_forwarding_add(net *net, int delta) { net->ipv4.devconf_all->data[IPV4_DEVCONF_MC_FORWARDING - 1] += delta; }

// Runs when the daemon's socket stops receiving router-alert packets (MRT_DONE or close).
void mrtsock_destruct(sock *sk)
{
	net *net = sock_net(sk);
	rtnl_lock();
	// Only the socket that is still the namespace's daemon undoes the setup. mroute_sk is cleared
	// under mrt_lock before the tables are emptied, so code holding that lock no longer finds a
	// daemon.
	if (sk == net->ipv4.mroute_sk) {
		all_mc_forwarding_add(net, -1);
		write_lock_bh(&mrt_lock);
		net->ipv4.mroute_sk = nullptr;
		write_unlock_bh(&mrt_lock);
		mroute_clean_tables(net);
	}
	rtnl_unlock();
}

// The rtnl lock spans both the test and the setting of mroute_sk, so of two sockets trying at once
// one wins and the other gets EADDRINUSE.
int mroute_init(sock *sk, unsigned int optlen)
{
	net *net = sock_net(sk);
	if (sk->sk_type != SOCK_RAW || inet_sk(sk)->num != IPPROTO_IGMP)
		return -EOPNOTSUPP;
	if (optlen != sizeof(int))
		return -ENOPROTOOPT;
	rtnl_lock();
	if (net->ipv4.mroute_sk) {
		rtnl_unlock();
		return -EADDRINUSE;
	}
	// Registration comes first because it can fail; mroute_sk and the forwarding count change only
	// after it succeeds. The destructor left with the entry undoes both.
	int ret = ip_ra_control(sk, 1, mrtsock_destruct);
	if (ret == 0) {
		write_lock_bh(&mrt_lock);
		net->ipv4.mroute_sk = sk;
		write_unlock_bh(&mrt_lock);
		all_mc_forwarding_add(net, 1);
	}
	rtnl_unlock();
	return ret;
}

int vif_option(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	net *net = sock_net(sk);
	vifctl vif;
	if (optlen != sizeof(vif))
		return -EINVAL;
	if (copy_from_user(&vif, optval, sizeof(vif)))
		return -EFAULT;
	// vif_table has MAXVIFS entries, so MAXVIFS - 1 is the highest usable index.
	if (vif.vifc_vifi >= MAXVIFS)
		return -ENFILE;
	rtnl_lock();
	// The last argument tells vif_add whether the daemon itself is asking, since a socket with
	// CAP_NET_ADMIN can get here too.
	int ret = optname == MRT_ADD_VIF ? vif_add(net, &vif, sk == net->ipv4.mroute_sk)
					 : vif_delete(net, vif.vifc_vifi, 0);
	rtnl_unlock();
	return ret;
}

int mfc_option(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	net *net = sock_net(sk);
	mfcctl mfc;
	if (optlen != sizeof(mfc))
		return -EINVAL;
	if (copy_from_user(&mfc, optval, sizeof(mfc)))
		return -EFAULT;
	rtnl_lock();
	int ret = optname == MRT_DEL_MFC ? ipmr_mfc_delete(net, &mfc)
					 : ipmr_mfc_add(net, &mfc, sk == net->ipv4.mroute_sk);
	rtnl_unlock();
	return ret;
}

int vif_counters(net *net, void __user *arg)
{
	sioc_vif_req vr;
	if (copy_from_user(&vr, arg, sizeof(vr)))
		return -EFAULT;
	if (vr.vifi >= net->ipv4.maxvif)
		return -EINVAL;
	read_lock(&mrt_lock);
	const vif_device *vif = &net->ipv4.vif_table[vr.vifi];
	if (!vif->dev) {
		read_unlock(&mrt_lock);
		return -EADDRNOTAVAIL;
	}
	// The counters are gathered in vr under the lock and copied out after it, because a copy to
	// user memory may sleep.
	vr.icount = vif->pkt_in;
	vr.ocount = vif->pkt_out;
	vr.ibytes = vif->bytes_in;
	vr.obytes = vif->bytes_out;
	read_unlock(&mrt_lock);
	return copy_to_user(arg, &vr, sizeof(vr)) ? -EFAULT : 0;
}

int sg_counters(net *net, void __user *arg)
{
	sioc_sg_req sr;
	if (copy_from_user(&sr, arg, sizeof(sr)))
		return -EFAULT;
	read_lock(&mrt_lock);
	// The entry is used only while mrt_lock is held, so its counters go into sr before the unlock.
	const mfc_cache *c = ipmr_cache_find(net, sr.src, sr.grp);
	if (!c) {
		read_unlock(&mrt_lock);
		return -EADDRNOTAVAIL;
	}
	sr.pktcnt = c->mfc_un.res.pkt;
	sr.bytecnt = c->mfc_un.res.bytes;
	sr.wrong_if = c->mfc_un.res.wrong_if;
	read_unlock(&mrt_lock);
	return copy_to_user(arg, &sr, sizeof(sr)) ? -EFAULT : 0;
}

int ipmr_device_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	if (event != NETDEV_UNREGISTER)
		return NOTIFY_DONE;
	net *net = dev_net(dev);
	// The table pointer is null once ipmr_net_exit has run or if ipmr_net_init failed.
	if (!net->ipv4.vif_table)
		return NOTIFY_DONE;
	// The loop goes on after a match, so every vif on the departing device is deleted.
	for (int ct = 0; ct < net->ipv4.maxvif; ct++)
		if (net->ipv4.vif_table[ct].dev == dev)
			vif_delete(net, ct, 1);
	return NOTIFY_DONE;
}

notifier_block ip_mr_notifier = {ipmr_device_event, nullptr, 0};

const net_protocol pim_protocol = {.handler = pim_rcv};

int ipmr_net_init(net *net)
{
	net->ipv4.vif_table = (vif_device *)kcalloc(MAXVIFS, sizeof(vif_device), GFP_KERNEL);
	net->ipv4.mfc_cache_array = (mfc_cache **)kcalloc(MFC_LINES, sizeof(mfc_cache *), GFP_KERNEL);
	// 0 is a valid vif index, so -1 marks that there is none.
	net->ipv4.mroute_reg_vif_num = -1;
	int err = -ENOMEM;
	if (net->ipv4.vif_table && net->ipv4.mfc_cache_array)
		err = ipmr_proc_init(net);
	// Handles a failed allocation as well as a failed ipmr_proc_init; kfree accepts whichever
	// pointer is null.
	if (err) {
		kfree(net->ipv4.mfc_cache_array);
		kfree(net->ipv4.vif_table);
		net->ipv4.mfc_cache_array = nullptr;
		net->ipv4.vif_table = nullptr;
	}
	return err;
}

void ipmr_net_exit(net *net)
{
	// Undoes ipmr_net_init in reverse, with the proc side gone before the tables are freed.
	ipmr_proc_exit(net);
	kfree(net->ipv4.mfc_cache_array);
	kfree(net->ipv4.vif_table);
	net->ipv4.mfc_cache_array = nullptr;
	net->ipv4.vif_table = nullptr;
}

pernet_operations ipmr_net_ops = {
	.list = {},
	.init = ipmr_net_init,
	.exit = ipmr_net_exit,
};

}  // namespace

extern "C" {

int ip_mroute_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen)
{
	net *net = sock_net(sk);
	// Handled ahead of the test below, which compares with a daemon that may not exist yet;
	// mroute_init makes its own checks.
	if (optname == MRT_INIT)
		return mroute_init(sk, optlen);
	if (sk != net->ipv4.mroute_sk && !capable(CAP_NET_ADMIN))
		return -EACCES;
	switch (optname) {
	case MRT_DONE:
		if (sk != net->ipv4.mroute_sk)
			return -EACCES;
		// The rtnl lock must not be held here: removing the entry runs mrtsock_destruct, which
		// takes it and would deadlock.
		return ip_ra_control(sk, 0, nullptr);
	case MRT_ADD_VIF:
	case MRT_DEL_VIF:
		return vif_option(sk, optname, optval, optlen);
	case MRT_ADD_MFC:
	case MRT_DEL_MFC:
		return mfc_option(sk, optname, optval, optlen);
	case MRT_ASSERT: {
		int v;
		if (get_user(v, (int __user *)optval))
			return -EFAULT;
		net->ipv4.mroute_do_assert = v ? 1 : 0;
		return 0;
	}
	case MRT_PIM: {
		int v;
		if (get_user(v, (int __user *)optval))
			return -EFAULT;
		v = v ? 1 : 0;
		rtnl_lock();
		// A change of PIM mode sets assert to match, while repeating the current mode leaves a
		// separate MRT_ASSERT choice alone. v is reduced to 0 or 1 first, so 5 counts as equal to
		// 1.
		if (v != net->ipv4.mroute_do_pim) {
			net->ipv4.mroute_do_pim = v;
			net->ipv4.mroute_do_assert = v;
		}
		rtnl_unlock();
		return 0;
	}
	default:
		return -ENOPROTOOPT;
	}
}

int ip_mroute_getsockopt(sock *sk, int optname, char __user *optval, int __user *optlen)
{
	net *net = sock_net(sk);
	int val;
	switch (optname) {
	case MRT_VERSION: val = MROUTE_VERSION; break;
	case MRT_ASSERT: val = net->ipv4.mroute_do_assert; break;
	case MRT_PIM: val = net->ipv4.mroute_do_pim; break;
	default: return -ENOPROTOOPT;
	}
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	// At most four bytes are returned; a smaller buffer gets the value's first len bytes.
	if (len > (int)sizeof(int))
		len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}

int ipmr_ioctl(sock *sk, int cmd, void __user *arg)
{
	switch (cmd) {
	case SIOCGETVIFCNT: return vif_counters(sock_net(sk), arg);
	case SIOCGETSGCNT: return sg_counters(sock_net(sk), arg);
	default: return -ENOIOCTLCMD;
	}
}

int ip_mr_init(void)
{
	mrt_cachep = kmem_cache_create("ip_mrt_cache", sizeof(mfc_cache), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!mrt_cachep)
		return -ENOMEM;
	int err = register_pernet_subsys(&ipmr_net_ops);
	if (err)
		goto fail_pernet;
	setup_timer(&ipmr_expire_timer, ipmr_expire_process, 0);
	err = register_netdevice_notifier(&ip_mr_notifier);
	if (err)
		goto fail_notifier;
	if (inet_add_protocol(&pim_protocol, IPPROTO_PIM) < 0) {
		printk(KERN_ERR "ip_mr_init: can't add PIM protocol\n");
		err = -EAGAIN;
		goto fail_proto;
	}
	return 0;
// The labels fall through and undo the steps in reverse order. A failed PIM registration unwinds
// everything, while a failed notifier registration enters one step later because there is no
// notifier to remove.
fail_proto:
	unregister_netdevice_notifier(&ip_mr_notifier);
fail_notifier:
	del_timer(&ipmr_expire_timer);
	unregister_pernet_subsys(&ipmr_net_ops);
fail_pernet:
	kmem_cache_destroy(mrt_cachep);
	mrt_cachep = nullptr;
	return err;
}

}  // extern "C"
