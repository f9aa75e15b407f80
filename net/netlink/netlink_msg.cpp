// Netlink messages: sending and receiving, unicast into a receive queue or a kernel socket's
// input, broadcast to groups, dumps produced chunk by chunk as the reader makes room, and the
// kernel sockets' input loop with its acknowledgements.
#include "af_netlink.h"

#include <quorv/audit.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/filter.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/net.h>
#include <quorv/scm.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/slab.h>
#include <quorv/socket_iovec.h>
#include <quorv/string.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>

namespace {

bool congested(netlink_sock *nlk) { return test_bit(0, &nlk->state); }

bool over_rcvbuf(sock *sk)
{
	return __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) > sk->sk_rcvbuf;
}

// A small message should not hold a whole page of the receiver's budget.
sk_buff *netlink_trim(sk_buff *skb, gfp_t allocation)
{
	skb_orphan(skb);
	int delta = skb_tailroom(skb);
	if (delta * 2 < (int)skb->truesize)
		return skb;
	if (skb_shared(skb)) {
		sk_buff *nskb = skb_clone(skb, allocation);
		if (!nskb)
			return skb;
		kfree_skb(skb);
		skb = nskb;
	}
	if (!pskb_expand_head(skb, 0, -delta, allocation))
		skb->truesize -= (unsigned int)delta;
	return skb;
}

}  // namespace

extern "C" {

// 1: look again, 0: attached, or an error (the buffer and the reference gone).
int netlink_attachskb(sock *sk, sk_buff *skb, long *timeo, sock *ssk)
{
	netlink_sock *nlk = nlk_sk(sk);
	unsigned long size = skb_charge_size_const(skb->truesize);
	bool reserved = !ub_sock_getwres_other(sk, size);
	if (reserved && !over_rcvbuf(sk) && !congested(nlk)) {
		skb_set_owner_r(skb, sk);
		ub_skb_set_charge(skb, sk, size, UB_OTHERSOCKBUF);
		return 0;
	}
	if (reserved)
		ub_sock_retwres_other(sk, size, 2248);
	if (!*timeo) {
		if (!ssk || netlink_is_kernel(ssk))
			netlink_overrun(sk);
		sock_put(sk);
		kfree_skb(skb);
		return -EAGAIN;
	}
	DECLARE_WAITQUEUE(wait, current);
	__set_current_state(TASK_INTERRUPTIBLE);
	add_wait_queue(&nlk->wait, &wait);
	// Short of reserve, the sender waits on the container's list until freed space is
	// handed to this socket; without that it would retry at once, spinning.
	bool short_of_reserve = !reserved && ub_sock_snd_queue_add(sk, UB_OTHERSOCKBUF, size);
	if ((over_rcvbuf(sk) || congested(nlk) || short_of_reserve) && !sock_flag(sk, SOCK_DEAD))
		*timeo = schedule_timeout(*timeo);
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&nlk->wait, &wait);
	if (!reserved)
		ub_sock_sndqueuedel(sk);
	sock_put(sk);
	if (signal_pending(current)) {
		kfree_skb(skb);
		return sock_intr_errno(*timeo);
	}
	return 1;
}

int netlink_sendskb(sock *sk, sk_buff *skb)
{
	int len = (int)skb->len;
	skb_queue_tail(&sk->sk_receive_queue, skb);
	sk->sk_data_ready(sk, len);
	sock_put(sk);
	return len;
}

void netlink_detachskb(sock *sk, sk_buff *skb)
{
	kfree_skb(skb);
	sock_put(sk);
}

sock *netlink_getsockbyfilp(file *filp)
{
	int err;
	socket *so = sock_from_file(filp, &err);
	if (!so)
		return static_cast<sock *>(ERR_PTR(err));
	sock *sk = so->sk;
	if (sk->sk_family != AF_NETLINK)
		return static_cast<sock *>(ERR_PTR(-EINVAL));
	sock_hold(sk);
	return sk;
}

}  // extern "C"

namespace {

int unicast_kernel(sock *sk, sk_buff *skb)
{
	netlink_sock *nlk = nlk_sk(sk);
	int ret = -ECONNREFUSED;
	if (nlk->netlink_rcv) {
		ret = (int)skb->len;
		skb_set_owner_r(skb, sk);
		nlk->netlink_rcv(skb);
	}
	kfree_skb(skb);
	sock_put(sk);
	return ret;
}

// Queues a buffer on a group member if it has room: 1 delivered, 0 overrun.
bool broadcast_deliver(sock *sk, sk_buff *skb)
{
	if (over_rcvbuf(sk) || congested(nlk_sk(sk)))
		return false;
	skb_set_owner_r(skb, sk);
	skb_queue_tail(&sk->sk_receive_queue, skb);
	sk->sk_data_ready(sk, (int)skb->len);
	return true;
}

struct broadcast_data {
	sock *exclude_sk;
	u32 pid;
	u32 group;
	int failure;
	int delivery_failure;
	int congested;
	int delivered;
	gfp_t allocation;
	sk_buff *skb, *skb2;
};

void do_one_broadcast(sock *sk, broadcast_data *p)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (p->exclude_sk == sk || nlk->pid == p->pid || p->group - 1 >= nlk->ngroups ||
	    !((nlk->groups[(p->group - 1) / 32] >> ((p->group - 1) % 32)) & 1))
		return;
	if (sk->owner_env != get_exec_env())
		return;
	if (p->failure) {
		netlink_overrun(sk);
		return;
	}
	if (!p->skb2) {
		// A receiver's filter may trim its copy: the sender's buffer, which later receivers
		// are cloned from, is never handed to one.
		if (!skb_shared(p->skb) && !rcu_dereference(sk->sk_filter)) {
			p->skb2 = skb_get(p->skb);
			skb_orphan(p->skb2);
		} else {
			p->skb2 = skb_clone(p->skb, p->allocation);
		}
	}
	if (!p->skb2) {
		netlink_overrun(sk);
		p->failure = 1;
		if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
		return;
	}
	if (sk_filter(sk, p->skb2)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
		return;
	}
	if (broadcast_deliver(sk, p->skb2)) {
		p->congested |= over_rcvbuf(sk);
		p->delivered = 1;
		p->skb2 = nullptr;
		return;
	}
	netlink_overrun(sk);
	if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
		p->delivery_failure = 1;
}

bool may_sleep(gfp_t allocation) { return allocation & GFP_WAIT; }

// A dump chunk: queued unless the reader's filter drops it.
void deliver_filtered(sock *sk, sk_buff *skb)
{
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
		return;
	}
	skb_queue_tail(&sk->sk_receive_queue, skb);
	sk->sk_data_ready(sk, (int)skb->len);
}

}  // namespace

void netlink_overrun(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (!(nlk->flags & NETLINK_RECV_NO_ENOBUFS) && !test_and_set_bit(0, &nlk->state)) {
		sk->sk_err = ENOBUFS;
		sk->sk_error_report(sk);
	}
	__atomic_add_fetch(&sk->sk_drops.counter, 1, __ATOMIC_SEQ_CST);
}

int netlink_dump(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	sk_buff *skb = sock_rmalloc(sk, NLMSG_GOODSIZE, 0, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	// A dump chunk is the reader's own request: charged outright, not from a send reserve.
	if (ub_nlrcvbuf_charge(skb, sk)) {
		kfree_skb(skb);
		return -EACCES;
	}
	mutex_lock(nlk->cb_mutex);
	netlink_callback *cb = nlk->cb;
	int len;
	if (!cb) {
		len = -EINVAL;
		goto errout;
	}
	len = cb->dump(skb, cb);
	if (len > 0) {
		mutex_unlock(nlk->cb_mutex);
		deliver_filtered(sk, skb);
		return 0;
	}
	if (skb_is_nonlinear(skb) || skb_tailroom(skb) < nlmsg_total_size((int)sizeof(len))) {
		len = -ENOBUFS;
		goto errout;
	}
	{
		nlmsghdr *nlh = __nlmsg_put(skb, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, NLMSG_DONE,
					    sizeof(len), NLM_F_MULTI);
		memcpy(nlmsg_data(nlh), &len, sizeof(len));
	}
	deliver_filtered(sk, skb);
	if (cb->done)
		cb->done(cb);
	nlk->cb = nullptr;
	mutex_unlock(nlk->cb_mutex);
	kfree_skb(cb->skb);
	kfree(cb);
	return 0;

errout:
	mutex_unlock(nlk->cb_mutex);
	kfree_skb(skb);
	return len;
}

int netlink_sendmsg(kiocb *, socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	netlink_sock *nlk = nlk_sk(sk);
	auto *addr = (sockaddr_nl *)msg->msg_name;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	scm_cookie scm = {};
	int err = scm_send(bsd, msg, &scm);
	if (err < 0)
		return err;
	u32 dst_pid, dst_group;
	if (msg->msg_namelen) {
		err = -EINVAL;
		if (msg->msg_namelen < (int)sizeof(sockaddr_nl) || addr->nl_family != AF_NETLINK)
			goto out;
		dst_pid = addr->nl_pid;
		dst_group = (u32)ffs((int)addr->nl_groups);
		err = -EPERM;
		if (dst_group && !netlink_capable(bsd, NL_NONROOT_SEND))
			goto out;
	} else {
		dst_pid = nlk->dst_pid;
		dst_group = nlk->dst_group;
	}
	if (!nlk->pid) {
		err = netlink_autobind(bsd);
		if (err)
			goto out;
	}
	err = -EMSGSIZE;
	if (len > (size_t)sk->sk_sndbuf - 32)
		goto out;
	{
		err = -ENOBUFS;
		sk_buff *skb = alloc_skb((unsigned int)len, GFP_KERNEL);
		if (!skb)
			goto out;
		netlink_skb_parms *cb = NETLINK_CB(skb);
		*cb = {};
		cb->pid = nlk->pid;
		cb->dst_group = dst_group;
		cb->loginuid = audit_get_loginuid(current);
		cb->sessionid = audit_get_sessionid(current);
		cb->creds = scm.creds;
		if (memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg->msg_iov, (int)len)) {
			kfree_skb(skb);
			err = -EFAULT;
			goto out;
		}
		err = cap_netlink_send(sk, skb);
		if (err) {
			kfree_skb(skb);
			goto out;
		}
		if (dst_group) {
			skb_get(skb);
			netlink_broadcast(sk, skb, dst_pid, dst_group, GFP_KERNEL);
		}
		err = netlink_unicast(sk, skb, dst_pid, msg->msg_flags & MSG_DONTWAIT);
	}
out:
	scm_destroy(&scm);
	return err;
}

int netlink_recvmsg(kiocb *, socket *bsd, msghdr *msg, size_t len, int flags)
{
	sock *sk = bsd->sk;
	netlink_sock *nlk = nlk_sk(sk);
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int err;
	sk_buff *skb = skb_recv_datagram(sk, (unsigned int)flags, flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;
	msg->msg_namelen = 0;
	size_t copied = skb->len;
	if (len < copied) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (msg->msg_name) {
		auto *addr = (sockaddr_nl *)msg->msg_name;
		*addr = {};
		addr->nl_family = AF_NETLINK;
		addr->nl_pid = NETLINK_CB(skb)->pid;
		u32 group = NETLINK_CB(skb)->dst_group;
		addr->nl_groups = group ? 1U << (group - 1) : 0;
		msg->msg_namelen = sizeof(*addr);
	}
	if (nlk->flags & NETLINK_RECV_PKTINFO) {
		u32 group = NETLINK_CB(skb)->dst_group;
		put_cmsg(msg, SOL_NETLINK, NETLINK_PKTINFO, sizeof(group), &group);
	}
	scm_cookie scm = {};
	scm.creds = NETLINK_CB(skb)->creds;
	if (flags & MSG_TRUNC)
		copied = skb->len;
	skb_free_datagram(sk, skb);
	if (nlk->cb && __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) <= sk->sk_rcvbuf / 2)
		netlink_dump(sk);
	scm_recv(bsd, msg, &scm);
	if (skb_queue_empty(&sk->sk_receive_queue)) {
		clear_bit(0, &nlk->state);
		wake_up_interruptible(&nlk->wait);
	}
	return err ? err : (int)copied;
}

extern "C" {
int netlink_unicast(sock *ssk, sk_buff *skb, u32 pid, int nonblock)
{
	skb = netlink_trim(skb, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
	long timeo = sock_sndtimeo(ssk, nonblock);
	for (;;) {
		sock *sk = netlink_lookup(sock_net(ssk), ssk->sk_protocol, pid);
		if (sk && sk->sk_state == NETLINK_CONNECTED && nlk_sk(sk)->dst_pid != nlk_sk(ssk)->pid) {
			sock_put(sk);
			sk = nullptr;
		}
		if (!sk) {
			kfree_skb(skb);
			return -ECONNREFUSED;
		}
		if (netlink_is_kernel(sk))
			return unicast_kernel(sk, skb);
		// Dropped by the receiver's filter: delivered, as far as the sender can tell.
		if (sk_filter(sk, skb)) {
			int len = (int)skb->len;
			kfree_skb(skb);
			sock_put(sk);
			return len;
		}
		int err = netlink_attachskb(sk, skb, &timeo, ssk);
		if (err == 1)
			continue;
		if (err)
			return err;
		return netlink_sendskb(sk, skb);
	}
}

int netlink_broadcast(sock *ssk, sk_buff *skb, u32 pid, u32 group, gfp_t allocation)
{
	skb = netlink_trim(skb, allocation);
	broadcast_data info = {};
	info.exclude_sk = ssk;
	info.pid = pid;
	info.group = group;
	info.allocation = allocation;
	info.skb = skb;
	netlink_lock_table();
	for (hlist_node *n = nl_table[ssk->sk_protocol].mc_list.first; n; n = n->next) {
		sock *sk = nl_sk_of_bind(n);
		if (sock_net(sk) == sock_net(ssk))
			do_one_broadcast(sk, &info);
	}
	netlink_unlock_table();
	kfree_skb(info.skb2);
	kfree_skb(skb);
	if (info.delivery_failure)
		return -ENOBUFS;
	if (!info.delivered)
		return -ESRCH;
	if (info.congested && may_sleep(allocation))
		yield();
	return 0;
}
EXPORT_SYMBOL(netlink_broadcast);

int nlmsg_notify(sock *sk, sk_buff *skb, u32 pid, unsigned int group, int report, gfp_t flags)
{
	int err = 0;
	if (group) {
		u32 exclude = report ? pid : 0;
		if (report)
			skb_get(skb);
		NETLINK_CB(skb)->dst_group = group;
		err = netlink_broadcast(sk, skb, exclude, group, flags);
		if (err > 0)
			err = 0;
	}
	if (report) {
		int err2 = netlink_unicast(sk, skb, pid, 1);
		if (!err || err == -ESRCH)
			err = err2 > 0 ? 0 : err2;
	}
	return err;
}

int netlink_dump_start(sock *ssk, sk_buff *skb, const nlmsghdr *nlh,
		       int (*dump)(sk_buff *skb, netlink_callback *cb),
		       int (*done)(netlink_callback *cb))
{
	auto *cb = (netlink_callback *)kzalloc(sizeof(netlink_callback), GFP_KERNEL);
	if (!cb)
		return -ENOBUFS;
	cb->dump = dump;
	cb->done = done;
	cb->nlh = nlh;
	cb->skb = skb_get(skb);
	sock *sk = netlink_lookup(sock_net(ssk), ssk->sk_protocol, NETLINK_CB(skb)->pid);
	if (!sk) {
		kfree_skb(cb->skb);
		kfree(cb);
		return -ECONNREFUSED;
	}
	netlink_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	if (nlk->cb) {
		mutex_unlock(nlk->cb_mutex);
		kfree_skb(cb->skb);
		kfree(cb);
		sock_put(sk);
		return -EBUSY;
	}
	nlk->cb = cb;
	mutex_unlock(nlk->cb_mutex);
	netlink_dump(sk);
	sock_put(sk);
	// Nothing acknowledges a dump: its end is the NLMSG_DONE message.
	return -EINTR;
}

void netlink_ack(sk_buff *in_skb, nlmsghdr *nlh, int err)
{
	int payload = err ? (int)nlh->nlmsg_len + (int)sizeof(int) : (int)sizeof(nlmsgerr);
	sk_buff *skb = nlmsg_new((size_t)payload, GFP_KERNEL);
	if (!skb) {
		sock *sk = netlink_lookup(sock_net(in_skb->sk), in_skb->sk->sk_protocol,
					  NETLINK_CB(in_skb)->pid);
		if (sk) {
			sk->sk_err = ENOBUFS;
			sk->sk_error_report(sk);
			sock_put(sk);
		}
		return;
	}
	nlmsghdr *rep = __nlmsg_put(skb, NETLINK_CB(in_skb)->pid, nlh->nlmsg_seq, NLMSG_ERROR,
				    payload, 0);
	auto *errmsg = (nlmsgerr *)nlmsg_data(rep);
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, err ? nlh->nlmsg_len : sizeof(*nlh));
	netlink_unicast(in_skb->sk, skb, NETLINK_CB(in_skb)->pid, MSG_DONTWAIT);
}

int netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *skb, nlmsghdr *nlh))
{
	while (skb->len >= (unsigned int)NLMSG_HDRLEN) {
		nlmsghdr *nlh = nlmsg_hdr(skb);
		if (nlh->nlmsg_len < (u32)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;
		int err = 0;
		if ((nlh->nlmsg_flags & NLM_F_REQUEST) && nlh->nlmsg_type >= NLMSG_MIN_TYPE) {
			err = cb(skb, nlh);
			if (err == -EINTR)
				goto skip;
		}
		if ((nlh->nlmsg_flags & NLM_F_ACK) || err)
			netlink_ack(skb, nlh, err);
	skip: {
		u32 msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	}
	return 0;
}

nlmsghdr *__nlmsg_put(sk_buff *skb, u32 pid, u32 seq, int type, int len, int flags)
{
	int size = nlmsg_msg_size(len);
	auto *nlh = (nlmsghdr *)skb_put(skb, (unsigned int)NLMSG_ALIGN((unsigned)size));
	nlh->nlmsg_type = (u16)type;
	nlh->nlmsg_len = (u32)size;
	nlh->nlmsg_flags = (u16)flags;
	nlh->nlmsg_pid = pid;
	nlh->nlmsg_seq = seq;
	memset((char *)nlmsg_data(nlh) + len, 0, NLMSG_ALIGN((unsigned)size) - (unsigned)size);
	return nlh;
}
}
