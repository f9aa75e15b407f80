// Packet sockets (family 17): whole link-level frames for privileged programs. A socket is a
// receive handler (a tap when it takes every protocol) on one device or all, and sends frames
// straight to a device's transmit path; types 2 and 3 with link-level addresses, the old type
// 10 with device names.
#include "internal.h"

#include <quorv/byteorder.h>
#include <quorv/capability.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/filter.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/notifier.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/scm.h>
#include <quorv/slab.h>
#include <quorv/socket_iovec.h>
#include <quorv/string.h>
#include <quorv/inet_sock.h>
#include <quorv/sockios.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>

namespace {
// Creates packet sockets, ties them to devices, and moves frames between a device and the program.
// packet_create picks the operation table and receive handler by socket type, then hooks the
// socket at once if it was given a protocol. After that, bind, release, ring set-up and device
// events change the hook under bind_lock: running says whether it is installed, and an installed
// hook owns one socket reference. Frames that arrive without a ring wait in the receive queue,
// their address in the control block, until packet_recvmsg copies both out. Device events reach
// sockets through the namespace's list.
int packet_net_id;

// obj_size makes sk_alloc reserve a whole packet_sock, so pkt_sk can cast the sock pointer it
// returns.
proto packet_proto = {.obj_size = sizeof(packet_sock), .name = "PACKET"};

// Drops a reference the caller knows is not the last (the caller holds its own).
void sock_put_not_last(sock *sk) { __atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST); }

// Takes the hook off the device lists; bind_lock held, released around the wait for receivers.
void hook_off(packet_sock *po)
{
	// Both fields are cleared before the lock is dropped: NETDEV_UP hooks a stopped socket when
	// num is set, so a num left here could bring the hook back during the wait.
	po->running = 0;
	po->num = 0;
	spin_unlock(&po->bind_lock);
	// The wait for handlers may sleep, which a spinlock forbids. The hook's reference is given up
	// after it, since a handler still inside is using the socket.
	dev_remove_pack(&po->prot_hook);
	spin_lock(&po->bind_lock);
	sock_put_not_last(&po->sk);
}

// Needs bind_lock, except in packet_create where the socket is still being built. running must be
// clear on entry, or the same hook would be listed twice and a second reference taken.
void hook_on(packet_sock *po)
{
	dev_add_pack(&po->prot_hook);
	sock_hold(&po->sk);
	po->running = 1;
}

// Replaces the whole binding in one go: the old hook comes off, then type, device and index are
// rewritten while nothing is installed, then the hook goes back on. A null dev means every device,
// recorded as ifindex 0; a zero protocol leaves the socket bound but receiving nothing.
int packet_do_bind(sock *sk, net_device *dev, __be16 protocol)
{
	packet_sock *po = pkt_sk(sk);
	lock_sock(sk);
	spin_lock(&po->bind_lock);
	if (po->running)
		hook_off(po);
	po->num = protocol;
	po->prot_hook.type = protocol;
	po->prot_hook.dev = dev;
	po->ifindex = dev ? dev->ifindex : 0;
	if (protocol) {
		// Binding to a device that is down still succeeds. The socket keeps num and ifindex,
		// reports ENETDOWN through sk_err, and is hooked later by packet_notifier when the device
		// comes up.
		if (!dev || (dev->flags & IFF_UP)) {
			hook_on(po);
		} else {
			sk->sk_err = ENETDOWN;
			if (!sock_flag(sk, SOCK_DEAD))
				sk->sk_error_report(sk);
		}
	}
	spin_unlock(&po->bind_lock);
	release_sock(sk);
	return 0;
}

int packet_bind(socket *bsd, sockaddr *uaddr, int addr_len)
{
	auto *sll = (sockaddr_ll *)uaddr;
	sock *sk = bsd->sk;
	if (addr_len < (int)sizeof(sockaddr_ll) || sll->sll_family != AF_PACKET)
		return -EINVAL;
	net_device *dev = nullptr;
	// Index 0 skips the lookup, so dev stays null and the socket listens on all devices.
	if (sll->sll_ifindex) {
		dev = dev_get_by_index(sock_net(sk), sll->sll_ifindex);
		if (!dev)
			return -ENODEV;
	}
	// A zero protocol in the address keeps the current one. num is read here, before
	// packet_do_bind takes the old hook off and clears it.
	int err = packet_do_bind(sk, dev, sll->sll_protocol ? sll->sll_protocol : pkt_sk(sk)->num);
	if (dev)
		dev_put(dev);
	return err;
}

int packet_bind_spkt(socket *bsd, sockaddr *uaddr, int addr_len)
{
	sock *sk = bsd->sk;
	if (addr_len != (int)sizeof(sockaddr))
		return -EINVAL;
	char name[15];
	memcpy(name, uaddr->sa_data, 14);
	// sa_data may be filled to its last byte with no terminator, so the 14 bytes go into a 15-byte
	// buffer that is closed here.
	name[14] = 0;
	net_device *dev = dev_get_by_name(sock_net(sk), name);
	if (!dev)
		return -ENODEV;
	int err = packet_do_bind(sk, dev, pkt_sk(sk)->num);
	dev_put(dev);
	return err;
}

int packet_getname(socket *bsd, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	packet_sock *po = pkt_sk(bsd->sk);
	auto *sll = (sockaddr_ll *)uaddr;
	*sll = {};
	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->num;
	// ifindex is 0 when unbound and -1 once the device has been unregistered; both skip the lookup
	// and leave the hardware type and address length zero.
	net_device *dev = po->ifindex > 0 ? dev_get_by_index(sock_net(bsd->sk), po->ifindex)
					  : nullptr;
	if (dev) {
		sll->sll_hatype = dev->type;
		sll->sll_halen = dev->addr_len;
		memcpy(sll->sll_addr, dev->dev_addr, dev->addr_len < 8 ? dev->addr_len : 8);
		dev_put(dev);
	}
	*uaddr_len = (int)__builtin_offsetof(sockaddr_ll, sll_addr) + sll->sll_halen;
	return 0;
}

int packet_getname_spkt(socket *bsd, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	packet_sock *po = pkt_sk(bsd->sk);
	uaddr->sa_family = AF_PACKET;
	memset(uaddr->sa_data, 0, sizeof(uaddr->sa_data));
	// With no device to name, the data stays all zero and the call still succeeds.
	net_device *dev = po->ifindex > 0 ? dev_get_by_index(sock_net(bsd->sk), po->ifindex)
					  : nullptr;
	if (dev) {
		strlcpy(uaddr->sa_data, dev->name, 15 < sizeof(uaddr->sa_data) ? 15 : sizeof(uaddr->sa_data));
		dev_put(dev);
	}
	*uaddr_len = (int)sizeof(*uaddr);
	return 0;
}

unsigned int packet_poll(file *file, socket *bsd, poll_table_struct *wait)
{
	packet_sock *po = pkt_sk(bsd->sk);
	// datagram_poll covers the ordinary queues; the rings can add to its answer but take nothing
	// away.
	unsigned int mask = datagram_poll(file, bsd, wait);
	spin_lock_bh(&bsd->sk->sk_receive_queue.lock);
	// pg_vec must be tested first, because finding a frame divides by frames_per_block, which is 0
	// without a ring. The queue lock is the one packet_set_ring holds while it swaps the blocks,
	// so the ring stays put for the test.
	if (po->rx_ring.pg_vec && packet_rx_ring_ready(po))
		mask |= POLLIN | POLLRDNORM;
	spin_unlock_bh(&bsd->sk->sk_receive_queue.lock);
	spin_lock_bh(&bsd->sk->sk_write_queue.lock);
	if (po->tx_ring.pg_vec && packet_tx_ring_ready(po))
		mask |= POLLOUT | POLLWRNORM;
	spin_unlock_bh(&bsd->sk->sk_write_queue.lock);
	return mask;
}

bool inet_config_ioctl(unsigned int cmd)
{
	return cmd == 0x890b || cmd == 0x890c || (cmd >= 0x8914 && cmd <= 0x891c) ||
	       (cmd >= 0x8953 && cmd <= 0x8955);
}

int packet_ioctl(socket *bsd, unsigned int cmd, unsigned long arg)
{
	sock *sk = bsd->sk;
	switch (cmd) {
	case SIOCOUTQ:
		return put_user(sk_wmem_alloc_get(sk), (int __user *)arg) ? -EFAULT : 0;
	case SIOCINQ: {
		// Reports the length of the first waiting frame, not the sum of the queue: with frames of
		// 60 and 1500 bytes queued the answer is 60, and with none it is 0. The lock keeps a
		// reader from taking the frame while its length is read; put_user may sleep, so it comes
		// after the unlock.
		int amount = 0;
		spin_lock_bh(&sk->sk_receive_queue.lock);
		sk_buff *skb = skb_peek(&sk->sk_receive_queue);
		if (skb)
			amount = (int)skb->len;
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		return put_user(amount, (int __user *)arg) ? -EFAULT : 0;
	}
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, (timeval __user *)arg);
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, (timespec __user *)arg);
	default:
		// The inet commands are passed on just for sockets of the initial namespace. Elsewhere the
		// same numbers get -ENOIOCTLCMD.
		if (inet_config_ioctl(cmd) && sock_net(sk) == &init_net)
			return inet_ioctl(bsd, cmd, arg);
		return -ENOIOCTLCMD;
	}
}

// Memberships: device address lists and counts a socket holds until it lets go or closes.
int packet_dev_mc(net_device *dev, packet_mclist *i, int what)
{
	// what is 1 to apply a membership and -1 to undo it. The address lists use its sign, while
	// promiscuity and allmulti add it to a count on the device. An unknown type succeeds without
	// touching the device, so it is still recorded and can be dropped again.
	switch (i->type) {
	case PACKET_MR_MULTICAST:
		return what > 0 ? dev_mc_add(dev, i->addr, i->alen, 0)
				: dev_mc_delete(dev, i->addr, i->alen, 0);
	case PACKET_MR_PROMISC:
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	case PACKET_MR_UNICAST:
		return what > 0 ? dev_unicast_add(dev, i->addr) : dev_unicast_delete(dev, i->addr);
	default:
		return 0;
	}
}

bool same_membership(const packet_mclist *ml, const packet_mreq *mreq, const u8 *addr)
{
	// The lengths are compared before the bytes, so memcmp reads as many as both sides hold. With
	// length 0, as promiscuous mode may use, interface and type alone decide.
	return ml->ifindex == mreq->mr_ifindex && ml->type == mreq->mr_type &&
	       ml->alen == mreq->mr_alen && !memcmp(ml->addr, addr, ml->alen);
}

int packet_mc_add(sock *sk, const packet_mreq *mreq, const u8 *addr)
{
	packet_sock *po = pkt_sk(sk);
	// The rtnl lock covers the device lookup, the list and the device change together, so the
	// device found cannot be unregistered halfway.
	rtnl_lock();
	int err = -ENODEV;
	net_device *dev = __dev_get_by_index(sock_net(sk), mreq->mr_ifindex);
	packet_mclist *i;
	if (!dev)
		goto done;
	err = -EINVAL;
	if (mreq->mr_alen > dev->addr_len)
		goto done;
	err = 0;
	for (packet_mclist *ml = po->mclist; ml; ml = ml->next) {
		if (same_membership(ml, mreq, addr)) {
			// A repeated join raises the count and leaves the device alone. Three equal joins
			// change the device once and need three drops before it is changed back.
			ml->count++;
			goto done;
		}
	}
	err = -ENOBUFS;
	i = (packet_mclist *)kzalloc(sizeof(*i), GFP_KERNEL);
	if (!i)
		goto done;
	i->type = mreq->mr_type;
	i->ifindex = mreq->mr_ifindex;
	i->alen = mreq->mr_alen;
	memcpy(i->addr, addr, i->alen);
	i->count = 1;
	i->next = po->mclist;
	po->mclist = i;
	err = packet_dev_mc(dev, i, 1);
	// The record was linked before the device was asked. It is still the head here because rtnl is
	// held, so putting its successor back unlinks it.
	if (err) {
		po->mclist = i->next;
		kfree(i);
	}
done:
	rtnl_unlock();
	return err;
}

int packet_mc_drop(sock *sk, const packet_mreq *mreq, const u8 *addr)
{
	rtnl_lock();
	// mlp points at the link that leads to the record, which lets the head and later records be
	// unlinked in the same way.
	for (packet_mclist **mlp = &pkt_sk(sk)->mclist; *mlp; mlp = &(*mlp)->next) {
		packet_mclist *ml = *mlp;
		if (!same_membership(ml, mreq, addr))
			continue;
		if (--ml->count == 0) {
			*mlp = ml->next;
			net_device *dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
			// The device may have gone since the join; the record is freed all the same.
			if (dev)
				packet_dev_mc(dev, ml, -1);
			kfree(ml);
		}
		rtnl_unlock();
		return 0;
	}
	rtnl_unlock();
	return -EADDRNOTAVAIL;
}

void packet_flush_mclist(sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	if (!po->mclist)
		return;
	rtnl_lock();
	// Counts are ignored on purpose: a record changed the device once however often it was joined,
	// so undoing it once is enough.
	while (packet_mclist *ml = po->mclist) {
		po->mclist = ml->next;
		net_device *dev = __dev_get_by_index(sock_net(sk), ml->ifindex);
		if (dev)
			packet_dev_mc(dev, ml, -1);
		kfree(ml);
	}
	rtnl_unlock();
}

// An int option of exactly four bytes, or of at least four.
int int_option(char __user *optval, unsigned int optlen, bool exact, int *val)
{
	if (exact ? optlen != sizeof(int) : optlen < sizeof(int))
		return -EINVAL;
	return copy_from_user(val, optval, sizeof(int)) ? -EFAULT : 0;
}

// Either ring counts. The version, reserve and loss options return -EBUSY when this is true.
bool has_ring(const packet_sock *po) { return po->rx_ring.pg_vec || po->tx_ring.pg_vec; }

int packet_setsockopt(socket *bsd, int level, int optname, char __user *optval,
		      unsigned int optlen)
{
	sock *sk = bsd->sk;
	packet_sock *po = pkt_sk(sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int val = 0, err;
	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP: {
		// The record as the program sees it: 8 bytes of header, then up to 32 of address.
		u8 raw[8 + MAX_ADDR_LEN] = {};
		if (optlen < sizeof(packet_mreq))
			return -EINVAL;
		// Bytes beyond the largest address are ignored rather than refused, and a short record
		// leaves the rest of raw zero.
		unsigned int len = optlen > sizeof(raw) ? sizeof(raw) : optlen;
		if (copy_from_user(raw, optval, len))
			return -EFAULT;
		packet_mreq mreq;
		memcpy(&mreq, raw, sizeof(mreq));
		// The address must lie within what was copied: mr_alen 20 with 16 bytes given fails, since
		// 16 < 28. As len is at most 40, this also limits mr_alen to 32, the size of the address
		// array in packet_mclist.
		if (len < mreq.mr_alen + 8u)
			return -EINVAL;
		return optname == PACKET_ADD_MEMBERSHIP ? packet_mc_add(sk, &mreq, raw + 8)
							: packet_mc_drop(sk, &mreq, raw + 8);
	}
	case PACKET_RX_RING:
	case PACKET_TX_RING: {
		tpacket_req req;
		if (optlen < sizeof(req))
			return -EINVAL;
		if (copy_from_user(&req, optval, sizeof(req)))
			return -EFAULT;
		return packet_set_ring(sk, &req, 0, optname == PACKET_TX_RING);
	}
	case PACKET_COPY_THRESH:
		if ((err = int_option(optval, optlen, true, &val)))
			return err;
		po->copy_thresh = val;
		return 0;
	case PACKET_VERSION:
		if (has_ring(po))
			return -EBUSY;
		if ((err = int_option(optval, optlen, true, &val)))
			return err;
		if (val != TPACKET_V1 && val != TPACKET_V2)
			return -EINVAL;
		po->tp_version = (tpacket_versions)val;
		return 0;
	case PACKET_RESERVE:
		if (has_ring(po))
			return -EBUSY;
		if ((err = int_option(optval, optlen, true, &val)))
			return err;
		po->tp_reserve = (unsigned int)val;
		return 0;
	case PACKET_LOSS:
		if (has_ring(po))
			return -EBUSY;
		if ((err = int_option(optval, optlen, true, &val)))
			return err;
		// The flag is one bit wide, so the value is reduced to 0 or 1 first; storing 2 directly
		// would keep its low bit and read back as off.
		po->tp_loss = !!val;
		return 0;
	case PACKET_AUXDATA:
		if ((err = int_option(optval, optlen, false, &val)))
			return err;
		po->auxdata = !!val;
		return 0;
	case PACKET_ORIGDEV:
		if ((err = int_option(optval, optlen, false, &val)))
			return err;
		po->origdev = !!val;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int packet_getsockopt(socket *bsd, int level, int optname, char __user *optval, int __user *optlen)
{
	sock *sk = bsd->sk;
	packet_sock *po = pkt_sk(sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	int val = 0;
	const void *data = &val;
	tpacket_stats st;
	switch (optname) {
	case PACKET_STATISTICS:
		if (len > (int)sizeof(st))
			len = sizeof(st);
		// Copying and clearing happen under the lock the receive handlers count under, so no frame
		// is lost between two reads. Clearing tp_drops also ends the losing mark that tpacket_rcv
		// puts on ring frames.
		spin_lock_bh(&sk->sk_receive_queue.lock);
		st = po->stats;
		po->stats = {};
		spin_unlock_bh(&sk->sk_receive_queue.lock);
		// tp_packets counts delivered frames until here; the program is told the total. Ten
		// delivered and three dropped are reported as 13 packets and 3 drops.
		st.tp_packets += st.tp_drops;
		data = &st;
		break;
	case PACKET_AUXDATA:
		val = po->auxdata;
		break;
	case PACKET_ORIGDEV:
		val = po->origdev;
		break;
	case PACKET_VERSION:
		val = po->tp_version;
		break;
	case PACKET_HDRLEN:
		// Here optval is input as well: it holds the header version asked about. The length is cut
		// before the copy so that a large one cannot write past val.
		if (len > (int)sizeof(int))
			len = sizeof(int);
		if (copy_from_user(&val, optval, len))
			return -EFAULT;
		if (val == TPACKET_V1)
			val = sizeof(tpacket_hdr);
		else if (val == TPACKET_V2)
			val = sizeof(tpacket2_hdr);
		else
			return -EINVAL;
		break;
	case PACKET_RESERVE:
		val = (int)po->tp_reserve;
		break;
	case PACKET_LOSS:
		val = po->tp_loss;
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (optname != PACKET_STATISTICS && len > (int)sizeof(int))
		len = sizeof(int);
	// The program learns the length after cutting, so a buffer larger than the value gets the
	// value's own size back.
	if (put_user(len, optlen))
		return -EFAULT;
	return copy_to_user(optval, data, len) ? -EFAULT : 0;
}

// Sending without a ring: one frame per message, to the named or bound device.
int packet_snd(socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	packet_sock *po = pkt_sk(sk);
	auto *saddr = (sockaddr_ll *)msg->msg_name;
	int ifindex;
	__be16 proto;
	const u8 *addr = nullptr;
	if (!saddr) {
		ifindex = po->ifindex;
		proto = po->num;
	} else {
		// The first test proves that sll_halen itself was supplied; the second then checks that
		// the address it announces was too.
		if (msg->msg_namelen < (int)sizeof(sockaddr_ll) ||
		    msg->msg_namelen < (int)__builtin_offsetof(sockaddr_ll, sll_addr) + saddr->sll_halen)
			return -EINVAL;
		ifindex = saddr->sll_ifindex;
		proto = saddr->sll_protocol;
		addr = saddr->sll_addr;
	}
	net_device *dev = dev_get_by_index(sock_net(sk), ifindex);
	if (!dev)
		return -ENXIO;
	int err = -ENETDOWN;
	// A raw sender supplies the link header, so it is allowed on top of the MTU. With an MTU of
	// 1500 and a 14-byte header, a raw frame may have 1514 bytes and a datagram 1500.
	int reserve = bsd->type == SOCK_RAW ? dev->hard_header_len : 0;
	sk_buff *skb = nullptr;
	if (!(dev->flags & IFF_UP))
		goto out;
	err = -EMSGSIZE;
	if (len > dev->mtu + (size_t)reserve)
		goto out;
	skb = sock_alloc_send_skb(sk, len + LL_ALLOCATED_SPACE(dev), msg->msg_flags & MSG_DONTWAIT,
				  &err);
	if (!skb)
		goto out;
	// The headroom set aside here is what dev_hard_header later builds the link header in.
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->network_header = skb->data;
	err = -EINVAL;
	// For datagram sockets the header goes in front of data, so network_header, set just before,
	// keeps pointing at the payload that is copied next.
	if (bsd->type == SOCK_DGRAM && dev_hard_header(skb, dev, ntohs(proto), addr, nullptr,
							 (unsigned int)len) < 0)
		goto out_free;
	err = memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg->msg_iov, (int)len);
	if (err)
		goto out_free;
	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	err = dev_queue_xmit(skb);
	// dev_queue_xmit has consumed the buffer whatever it returns, so a failure goes to out and not
	// to out_free, which would free it twice. A positive code that net_xmit_errno maps to 0 counts
	// as sent.
	if (err > 0 && (err = net_xmit_errno(err)) != 0)
		goto out;
	dev_put(dev);
	return (int)len;
out_free:
	kfree_skb(skb);
out:
	dev_put(dev);
	return err;
}

int packet_sendmsg(kiocb *, socket *bsd, msghdr *msg, size_t len)
{
	packet_sock *po = pkt_sk(bsd->sk);
	// Once a transmit ring exists the message's data is not looked at; the call just starts
	// sending the frames waiting in the ring.
	if (po->tx_ring.pg_vec)
		return tpacket_snd(po, msg);
	return packet_snd(bsd, msg, len);
}

// The old interface: the device is named, the caller's bytes include the link header.
int packet_sendmsg_spkt(kiocb *, socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	auto *saddr = (sockaddr_pkt *)msg->msg_name;
	if (!saddr)
		return -ENOTCONN;
	if (msg->msg_namelen < (int)sizeof(sockaddr))
		return -EINVAL;
	// A caller may pass the shorter generic address, which has no room for a protocol; the frame
	// then goes out with protocol 0.
	__be16 proto = msg->msg_namelen == (int)sizeof(sockaddr_pkt) ? saddr->spkt_protocol : 0;
	char name[14];
	// At most 13 bytes of the name are used, leaving the last byte of the buffer for the
	// terminator.
	memcpy(name, saddr->spkt_device, 13);
	name[13] = 0;
	net_device *dev = dev_get_by_name(sock_net(sk), name);
	if (!dev)
		return -ENODEV;
	int err = -ENETDOWN;
	sk_buff *skb = nullptr;
	if (!(dev->flags & IFF_UP))
		goto out;
	err = -EMSGSIZE;
	if (len > dev->mtu + (size_t)dev->hard_header_len)
		goto out;
	err = -ENOBUFS;
	skb = sock_wmalloc(sk, len + LL_RESERVED_SPACE(dev), 0, GFP_KERNEL);
	if (!skb)
		goto out;
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->network_header = skb->data;
	if (dev->header_ops) {
		// The start moves back into the headroom so that the caller's link header lands there and
		// network_header falls right behind it. With a 14-byte header, a 60-byte frame has its
		// network header at offset 14.
		skb->data -= dev->hard_header_len;
		skb->tail -= dev->hard_header_len;
		// A frame shorter than the header would leave network_header beyond its end, so it is
		// moved to the start.
		if (len < dev->hard_header_len)
			skb->network_header = skb->data;
	}
	err = memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg->msg_iov, (int)len);
	if (err)
		goto out_free;
	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	dev_queue_xmit(skb);
	dev_put(dev);
	return (int)len;
out_free:
	kfree_skb(skb);
out:
	dev_put(dev);
	return err;
}

int packet_recvmsg(kiocb *, socket *bsd, msghdr *msg, size_t len, int flags)
{
	sock *sk = bsd->sk;
	if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC))
		return -EINVAL;
	int err;
	// Waits for a frame unless MSG_DONTWAIT is set; on failure err holds the reason and there is
	// nothing to free.
	sk_buff *skb = skb_recv_datagram(sk, (unsigned int)flags, flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;
	if (bsd->type == SOCK_PACKET) {
		msg->msg_namelen = sizeof(sockaddr_pkt);
	} else {
		// The address never reaches past the control block, whatever a device reports.
		unsigned int halen = PACKET_SKB_CB(skb)->sa.ll.sll_halen;
		if (halen > sizeof(PACKET_SKB_CB(skb)->sa.ll.sll_addr))
			halen = sizeof(PACKET_SKB_CB(skb)->sa.ll.sll_addr);
		msg->msg_namelen = (int)__builtin_offsetof(sockaddr_ll, sll_addr) + (int)halen;
	}
	// Three lengths matter from here. Take a 1500-byte frame cut to 100 by a filter and read into
	// 64 bytes: 64 are copied and MSG_TRUNC is set, the call returns 64, or 100 if the caller
	// passed MSG_TRUNC, and the auxiliary data reports 1500 as tp_len and 100 as tp_snaplen.
	size_t copied = skb->len;
	if (copied > len) {
		copied = len;
		msg->msg_flags |= MSG_TRUNC;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (err)
		goto out_free;
	// Without a timestamp option the time is kept on the socket, where SIOCGSTAMP can fetch it
	// afterwards.
	if (sock_flag(sk, SOCK_RCVTSTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_SOFTWARE))
		__sock_recv_timestamp(msg, sk, skb);
	else
		sk->sk_stamp = skb->tstamp;
	if (msg->msg_name)
		memcpy(msg->msg_name, &PACKET_SKB_CB(skb)->sa, msg->msg_namelen);
	if (pkt_sk(sk)->auxdata) {
		tpacket_auxdata aux = {};
		aux.tp_status = TP_STATUS_USER;
		// The checksum of such a frame is still to be filled in by the device, so the program must
		// not take the field in the frame as final.
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			aux.tp_status |= TP_STATUS_CSUMNOTREADY;
		aux.tp_len = PACKET_SKB_CB(skb)->origlen;
		aux.tp_snaplen = skb->len;
		aux.tp_mac = 0;
		aux.tp_net = (u16)(skb->network_header - skb->data);
		aux.tp_vlan_tci = skb->vlan_tci;
		put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA_CMSG, sizeof(aux), &aux);
	}
	err = (int)((flags & MSG_TRUNC) ? skb->len : copied);
out_free:
	skb_free_datagram(sk, skb);
	return err;
}

// The old interface's receive: every frame of the bound device with a minimal address.
int packet_rcv_spkt(sk_buff *skb, net_device *dev, packet_type *pt, net_device *)
{
	sock *sk = (sock *)pt->af_packet_priv;
	// The handler owns the reference it was given, so a frame it does not want must still be
	// freed. The namespace test is needed because a socket without a device sees frames from all
	// of them.
	if (skb->pkt_type == PACKET_LOOPBACK || dev_net(dev) != sock_net(sk))
		goto drop;
	// Other handlers may hold the same buffer, and the steps below change it, so a shared one is
	// replaced by a private clone.
	if (skb_shared(skb)) {
		sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb)
			return 0;
		skb = nskb;
	}
	// A frame may wait in the queue for as long as the reader likes, so it should not pin a route
	// meanwhile.
	skb_dst_drop(skb);
	skb->nfct = nullptr;
	// Moves the start back to the link header, which the program expects to see.
	skb_push(skb, (unsigned int)(skb->data - skb->mac_header));
	{
		sockaddr_pkt *spkt = &PACKET_SKB_CB(skb)->sa.pkt;
		spkt->spkt_family = dev->type;
		memset(spkt->spkt_device, 0, sizeof(spkt->spkt_device));
		strlcpy((char *)spkt->spkt_device, dev->name, sizeof(spkt->spkt_device));
		spkt->spkt_protocol = skb->protocol;
	}
	// On a non-zero result the buffer was not queued and still belongs to this handler, so it
	// falls through to the free.
	if (sock_queue_rcv_skb(sk, skb) == 0)
		return 0;
drop:
	kfree_skb(skb);
	return 0;
}

int packet_release(socket *bsd)
{
	sock *sk = bsd->sk;
	if (!sk)
		return 0;
	packet_sock *po = pkt_sk(sk);
	net *ns = sock_net(sk);
	netns_packet *pn = packet_net(ns);
	// Leaving the list comes first: device events find sockets through it, and NETDEV_UP could
	// hook a socket that was stopped because its device was down.
	write_lock_bh(&pn->lock);
	hlist_del_init(&po->list);
	write_unlock_bh(&pn->lock);
	local_bh_disable();
	sock_prot_inuse_add(ns, sk->sk_prot, -1);
	local_bh_enable();

	spin_lock(&po->bind_lock);
	if (po->running)
		hook_off(po);
	spin_unlock(&po->bind_lock);
	packet_flush_mclist(sk);

	tpacket_req req = {};
	if (po->rx_ring.pg_vec)
		packet_set_ring(sk, &req, 1, 0);
	if (po->tx_ring.pg_vec)
		packet_set_ring(sk, &req, 1, 1);

	// packet_notifier takes hooks off without waiting, so a handler may still be running here.
	// After this wait none can add to the queue that is purged below.
	synchronize_net();
	sock_orphan(sk);
	// Ring mappings may outlive the socket; their open and close callbacks test this pointer
	// before they touch the mapping count.
	bsd->sk = nullptr;
	skb_queue_purge(&sk->sk_receive_queue);
	sock_put(sk);
	return 0;
}

void packet_sock_destruct(sock *sk)
{
	// Buffers charged to the socket hold it or its memory account, so both counts should have
	// reached zero by the time it is destroyed.
	WARN_ON(__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED));
	WARN_ON(__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED));
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_ERR "Attempt to release alive packet socket: %p\n", (void *)sk);
		return;
	}
}

// Options and mmap are refused for this type, so it gets no ring, and plain datagram_poll is
// enough.
const proto_ops packet_ops_spkt = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind_spkt,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname_spkt,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = packet_sendmsg_spkt,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

// The table for types 2 and 3. Its setsockopt, mmap, poll and sendmsg work as a set, since these
// are where the rings come in.
const proto_ops packet_ops = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname,
	.poll = packet_poll,
	.ioctl = packet_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = packet_setsockopt,
	.getsockopt = packet_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = packet_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

int packet_create(net *ns, socket *bsd, int protocol)
{
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	if (bsd->type != SOCK_DGRAM && bsd->type != SOCK_RAW && bsd->type != SOCK_PACKET)
		return -ESOCKTNOSUPPORT;
	bsd->state = SS_UNCONNECTED;
	sock *sk = sk_alloc(ns, AF_PACKET, GFP_KERNEL, &packet_proto);
	if (!sk)
		return -ENOBUFS;
	// The charge comes before sock_init_data, so a refused socket can simply be given to sk_free.
	if (ub_sock_charge(sk, AF_PACKET, bsd->type)) {
		sk_free(sk);
		return -ENOBUFS;
	}
	bsd->ops = bsd->type == SOCK_PACKET ? &packet_ops_spkt : &packet_ops;
	sock_init_data(bsd, sk);
	packet_sock *po = pkt_sk(sk);
	sk->sk_family = AF_PACKET;
	po->num = (__be16)protocol;
	sk->sk_destruct = packet_sock_destruct;
	spin_lock_init(&po->bind_lock);
	mutex_init(&po->pg_vec_lock);
	// A new socket has no receive ring, so types 2 and 3 start with packet_rcv; packet_set_ring
	// changes the handler when a ring comes or goes.
	po->prot_hook.func = bsd->type == SOCK_PACKET ? packet_rcv_spkt : packet_rcv;
	po->prot_hook.af_packet_priv = sk;
	// With a protocol the socket receives from all devices straight away, before any bind; with 0
	// it stays silent until a bind names one.
	if (protocol) {
		po->prot_hook.type = (__be16)protocol;
		hook_on(po);
	}
	netns_packet *pn = packet_net(ns);
	write_lock_bh(&pn->lock);
	hlist_add_head(&po->list, &pn->list);
	write_unlock_bh(&pn->lock);
	local_bh_disable();
	sock_prot_inuse_add(ns, &packet_proto, 1);
	local_bh_enable();
	return 0;
}

const net_proto_family packet_family_ops = {
	.family = AF_PACKET,
	.create = packet_create,
	.owner = nullptr,
};

// Device events: sockets bound to a device that goes stop receiving and learn why.
int packet_notifier(notifier_block *, unsigned long msg, void *data)
{
	auto *dev = (net_device *)data;
	netns_packet *pn = packet_net(dev_net(dev));
	// The read lock keeps sockets on the list during the walk; packet_release needs the write lock
	// to take one off.
	read_lock(&pn->lock);
	for (hlist_node *n = pn->list.first; n; n = n->next) {
		packet_sock *po = container_of(n, packet_sock, list);
		sock *sk = &po->sk;
		switch (msg) {
		case NETDEV_UNREGISTER:
			for (packet_mclist *ml = po->mclist; ml; ml = ml->next) {
				if (ml->ifindex == dev->ifindex) {
					packet_dev_mc(dev, ml, -1);
					// An index of -1 finds no device, so the later flush frees this record without
					// undoing the membership a second time.
					ml->ifindex = -1;  // gone with its device
				}
			}
			[[fallthrough]];
		case NETDEV_DOWN:
			if (dev->ifindex == po->ifindex) {
				spin_lock(&po->bind_lock);
				if (po->running) {
					// The variant that does not wait is used because spinlocks are held here. num
					// is left alone, unlike in hook_off, so that NETDEV_UP knows what to hook
					// again.
					__dev_remove_pack(&po->prot_hook);
					sock_put_not_last(sk);
					po->running = 0;
					sk->sk_err = ENETDOWN;
					if (!sock_flag(sk, SOCK_DEAD))
						sk->sk_error_report(sk);
				}
				// A device that is merely down keeps its binding and can come back. An
				// unregistered one does not: -1 matches no later device, even one that gets the
				// same name.
				if (msg == NETDEV_UNREGISTER) {
					po->ifindex = -1;
					po->prot_hook.dev = nullptr;
				}
				spin_unlock(&po->bind_lock);
			}
			break;
		case NETDEV_UP:
			spin_lock(&po->bind_lock);
			// Hooks just sockets that were bound here with a protocol and are stopped; testing
			// running avoids adding the hook twice.
			if (dev->ifindex == po->ifindex && po->num && !po->running)
				hook_on(po);
			spin_unlock(&po->bind_lock);
			break;
		}
	}
	read_unlock(&pn->lock);
	return NOTIFY_DONE;
}

notifier_block packet_netdev_notifier = {
	.notifier_call = packet_notifier,
	.next = nullptr,
	.priority = 0,
};

int packet_net_init(net *ns)
{
	auto *pn = (netns_packet *)kzalloc(sizeof(netns_packet), GFP_KERNEL);
	if (!pn)
		return -ENOMEM;
	rwlock_init(&pn->lock);
	// The list must be in place before the /proc file, whose reader looks it up. If either step
	// fails, the pointer is cleared before the memory goes.
	if (net_assign_generic(ns, packet_net_id, pn) || packet_proc_init(ns)) {
		net_assign_generic(ns, packet_net_id, nullptr);
		kfree(pn);
		return -ENOMEM;
	}
	return 0;
}

void packet_net_exit(net *ns)
{
	// The /proc file goes first, since reading it walks the list in the memory freed next.
	packet_proc_exit(ns);
	kfree(packet_net(ns));
}

pernet_operations packet_net_ops = {
	.list = {},
	.init = packet_net_init,
	.exit = packet_net_exit,
};

int packet_init(void)
{
	int rc = proto_register(&packet_proto, 0);
	if (rc)
		return rc;
	// The protocol must be registered before the family, because a socket can be created from this
	// point on.
	sock_register(&packet_family_ops);
	register_pernet_gen_subsys(&packet_net_id, &packet_net_ops);
	register_netdevice_notifier(&packet_netdev_notifier);
	return 0;
}
} // namespace

device_initcall(packet_init);

netns_packet *packet_net(net *ns) { return (netns_packet *)net_generic(ns, packet_net_id); }

// Runs the socket's filter over the whole frame: 0 drops, else the most bytes to keep.
unsigned int packet_run_filter(sock *sk, sk_buff *skb, unsigned int res)
{
	local_bh_disable();
	struct sk_filter *filter = rcu_dereference(sk->sk_filter);
	// Without a filter the caller's res comes back unchanged; the handlers pass the frame's
	// length, which keeps it whole.
	if (filter)
		res = sk_run_filter(skb, filter->insns, (int)filter->len);
	local_bh_enable();
	return res;
}

void packet_fill_addr(packet_sock *po, sk_buff *skb, net_device *dev, net_device *orig_dev,
		      sockaddr_ll *sll)
{
	sll->sll_family = AF_PACKET;
	sll->sll_hatype = dev->type;
	sll->sll_protocol = skb->protocol;
	sll->sll_pkttype = skb->pkt_type;
	// When a frame was passed up through a device stacked on another, orig_dev is the one it came
	// in on. PACKET_ORIGDEV selects that one; otherwise the upper device is reported.
	sll->sll_ifindex = po->origdev && orig_dev ? orig_dev->ifindex : dev->ifindex;
	sll->sll_halen = (u8)dev_parse_header(skb, dev, sll->sll_addr);
}

void packet_restore(sk_buff *skb, unsigned char *data, unsigned int len)
{
	skb->len = len;
	skb->data = data;
}

// The receive handler of sockets without a receive ring.
int packet_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	sock *sk = (sock *)pt->af_packet_priv;
	packet_sock *po = pkt_sk(sk);
	if (skb->pkt_type == PACKET_LOOPBACK || dev_net(dev) != sock_net(sk)) {
		kfree_skb(skb);
		return 0;
	}
	ub_skb_uncharge(skb);
	skb_orphan(skb);
	skb->dev = dev;
	// The starting position is remembered because the steps below move it, and other handlers may
	// hold the same buffer.
	unsigned char *skb_head = skb->data;
	unsigned int skb_len = skb->len;
	if (dev->header_ops) {
		// Raw sockets get the frame from its link header on, so the start moves back to it.
		// Datagram sockets want the payload: received frames already start there, but outgoing
		// ones still begin at the link header and are moved forward.
		if (sk->sk_type != SOCK_DGRAM)
			skb_push(skb, (unsigned int)(skb->data - skb->mac_header));
		else if (skb->pkt_type == PACKET_OUTGOING)
			skb_pull(skb, (unsigned int)(skb->network_header - skb->data));
	}
	unsigned int snaplen = packet_run_filter(sk, skb, skb->len);
	if (!snaplen)
		goto drop_n_restore;
	// A filter may return more than the frame holds, often a huge number for "keep it whole".
	if (snaplen > skb->len)
		snaplen = skb->len;
	// The whole buffer is charged, not just the kept bytes, so many small frames can fill the
	// receive limit as well.
	if (__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) + (int)skb->truesize >=
	    sk->sk_rcvbuf)
		goto drop_n_acct;
	// The clone keeps the moved start, and the shared buffer is put back as it came before this
	// handler's reference is dropped.
	if (skb_shared(skb)) {
		sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		if (!nskb)
			goto drop_n_acct;
		if (skb_head != skb->data) {
			skb->data = skb_head;
			skb->len = skb_len;
		}
		kfree_skb(skb);
		skb = nskb;
	}
	{
		sockaddr_ll *sll = &PACKET_SKB_CB(skb)->sa.ll;
		packet_fill_addr(po, skb, dev, orig_dev, sll);
		// Recorded before the trim, so the program can still learn the frame's full length.
		PACKET_SKB_CB(skb)->origlen = skb->len;
	}
	if (pskb_trim(skb, snaplen))
		goto drop_n_acct;
	if (ub_sockrcvbuf_charge(sk, skb))
		goto drop_n_acct;
	skb_set_owner_r(skb, sk);
	skb->dev = nullptr;
	skb_dst_drop(skb);
	skb->nfct = nullptr;
	snaplen = skb->len;  // a reader may take the buffer as soon as it is queued
	spin_lock(&sk->sk_receive_queue.lock);
	po->stats.tp_packets++;
	__skb_queue_tail(&sk->sk_receive_queue, skb);
	spin_unlock(&sk->sk_receive_queue.lock);
	sk->sk_data_ready(sk, (int)snaplen);
	return 0;

// Frames lost for lack of room are counted; frames the filter refused skip this and leave no trace
// in the statistics.
drop_n_acct:
	spin_lock(&sk->sk_receive_queue.lock);
	po->stats.tp_drops++;
	spin_unlock(&sk->sk_receive_queue.lock);
drop_n_restore:
	// Restoring matters just while others hold the buffer; an unshared one is about to be freed.
	if (skb_head != skb->data && skb_shared(skb))
		packet_restore(skb, skb_head, skb_len);
	kfree_skb(skb);
	return 0;
}
