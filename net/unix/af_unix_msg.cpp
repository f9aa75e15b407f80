// Local sockets' data paths: datagrams and sequenced packets, streams cut into buffers, and the
// descriptors and credentials that travel with them.
#include <quorv/af_unix.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/filter.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/skbuff.h>
#include <quorv/socket_iovec.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/ub_net.h>

namespace {
// Largest data area that fits a four-page allocation with the buffer's shared information.
constexpr int UNIX_STREAM_MAX_CHUNK = 15968;
constexpr int UNIX_SKB_FALLBACK = 1632;
constexpr size_t UNIX_STREAM_MAX_RESERVE = 1u << 30;

// The part of what remains that the next buffer carries as far as the beancounter goes: a
// non-blocking sender reserves for all of it first, and a reserve too small for it (but not
// below the smallest buffer's unit) shrinks it to what the reserve holds instead of failing.
int unix_stream_chunk(sock *sk, size_t rest, int noblock)
{
	// Bounded so that the charge of the size stays within a word.
	int size = rest > UNIX_STREAM_MAX_RESERVE ? (int)UNIX_STREAM_MAX_RESERVE : (int)rest;
	unsigned long charge = skb_charge_size_const((unsigned int)size);
	if (noblock)
		ub_sock_make_wreserv(sk, UB_OTHERSOCKBUF, charge);
	unsigned long reserve = READ_ONCE(sk->sk_bc.poll_reserv);
	if (sk->sk_bc.ub && reserve >= UNIX_SKB_FALLBACK && charge > reserve)
		size = (int)skb_charge_datalen(reserve);
	return size;
}

void unix_detach_fds(scm_cookie *scm, sk_buff *skb)
{
	scm->fp = UNIXCB(skb)->fp;
	skb->destructor = sock_wfree;
	UNIXCB(skb)->fp = nullptr;
	for (int i = scm->fp->count - 1; i >= 0; i--)
		unix_notinflight(scm->fp->fp[i]);
}

int unix_attach_fds(scm_cookie *scm, sk_buff *skb)
{
	UNIXCB(skb)->fp = scm_fp_dup(scm->fp);
	if (!UNIXCB(skb)->fp)
		return -ENOMEM;
	for (int i = scm->fp->count - 1; i >= 0; i--)
		unix_inflight(scm->fp->fp[i]);
	skb->destructor = unix_destruct_fds;
	return 0;
}

void unix_copy_addr(msghdr *msg, sock *sk)
{
	unix_sock *u = unix_sk(sk);
	msg->msg_namelen = 0;
	if (u->addr) {
		msg->msg_namelen = u->addr->len;
		memcpy(msg->msg_name, u->addr->name, (size_t)u->addr->len);
	}
}

bool creds_equal(const ucred &a, const ucred &b)
{
	return a.pid == b.pid && a.uid == b.uid && a.gid == b.gid;
}

// A reader sleeps on the queue that also carries the write-room wake-ups of its own socket's
// sends: those would only wake it to find no data and sleep again.
int unix_reader_wake(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	unsigned long bits = (unsigned long)key;
	if (bits && !(bits & ~(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// Waits for stream data: the time left.
long unix_stream_data_wait(sock *sk, long timeo)
{
	DEFINE_WAIT_FUNC(wait, unix_reader_wake);
	unix_state_lock(sk);
	for (;;) {
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		if (!skb_queue_empty(&sk->sk_receive_queue) || sk->sk_err ||
		    (sk->sk_shutdown & RCV_SHUTDOWN) || signal_pending(current) || !timeo)
			break;
		set_bit(SOCK_ASYNC_WAITDATA, &sk->sk_socket->flags);
		unix_state_unlock(sk);
		timeo = schedule_timeout(timeo);
		unix_state_lock(sk);
		clear_bit(SOCK_ASYNC_WAITDATA, &sk->sk_socket->flags);
	}
	finish_wait(sk->sk_sleep, &wait);
	unix_state_unlock(sk);
	return timeo;
}

// The data of a received buffer's descriptors go to the reader, or stay when it only peeks.
void take_fds(scm_cookie *scm, sk_buff *skb, int flags)
{
	if (!UNIXCB(skb)->fp)
		return;
	if (flags & MSG_PEEK)
		scm->fp = scm_fp_dup(UNIXCB(skb)->fp);
	else
		unix_detach_fds(scm, skb);
}
}  // namespace

extern "C" {
void unix_destruct_fds(sk_buff *skb)
{
	scm_cookie scm = {};
	unix_detach_fds(&scm, skb);
	// Freeing the list may close local sockets, whose release may run the collector.
	scm_destroy(&scm);
	sock_wfree(skb);
}
EXPORT_SYMBOL(unix_destruct_fds);

int unix_dgram_sendmsg(kiocb *, socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	net *ns = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	auto *sunaddr = (sockaddr_un *)msg->msg_name;
	sock *other = nullptr;
	int namelen = 0;
	unsigned hash = 0;
	sk_buff *skb;
	long timeo;
	scm_cookie scm;

	wait_for_unix_gc();
	int err = scm_send(bsd, msg, &scm);
	if (err < 0)
		return err;
	err = -EOPNOTSUPP;
	if (msg->msg_flags & MSG_OOB)
		goto out;
	if (msg->msg_namelen) {
		err = unix_mkname(sunaddr, msg->msg_namelen, &hash);
		if (err < 0)
			goto out;
		namelen = err;
	} else {
		sunaddr = nullptr;
		err = -ENOTCONN;
		other = unix_peer_get(sk);
		if (!other)
			goto out;
	}
	if (test_bit(SOCK_PASSCRED, &bsd->flags) && !u->addr &&
	    (err = unix_autobind_socket(bsd)) != 0)
		goto out;
	err = -EMSGSIZE;
	if (len > (size_t)sk->sk_sndbuf - 32)
		goto out;
	skb = sock_alloc_send_skb(sk, len, msg->msg_flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto out;
	memcpy(&UNIXCB(skb)->creds, &scm.creds, sizeof(ucred));
	UNIXCB(skb)->fp = nullptr;
	if (scm.fp) {
		err = unix_attach_fds(&scm, skb);
		if (err)
			goto out_free;
	}
	err = memcpy_fromiovec(skb_put(skb, (unsigned int)len), msg->msg_iov, (int)len);
	if (err)
		goto out_free;
	timeo = sock_sndtimeo(sk, msg->msg_flags & MSG_DONTWAIT);

restart:
	if (!other) {
		err = -ECONNRESET;
		if (!sunaddr)
			goto out_free;
		other = unix_find_dest(ns, sunaddr, namelen, sk->sk_type, hash, &err);
		if (!other)
			goto out_free;
	}
	if (sk_filter(other, skb) < 0) {
		// The receiver's filter dropped it: the sender is not told.
		err = (int)len;
		goto out_free;
	}
	unix_state_lock(other);
	err = -EPERM;
	if (!unix_may_send(sk, other))
		goto out_unlock;
	if (sock_flag(other, SOCK_DEAD)) {
		// The destination died: drop it and look the name up again, unless it was our peer.
		unix_state_unlock(other);
		sock_put(other);
		err = 0;
		unix_state_lock(sk);
		if (unix_peer(sk) == other) {
			unix_peer(sk) = nullptr;
			unix_state_unlock(sk);
			unix_dgram_disconnected(sk, other);
			sock_put(other);
			err = -ECONNREFUSED;
		} else {
			unix_state_unlock(sk);
		}
		other = nullptr;
		if (err)
			goto out_free;
		goto restart;
	}
	err = -EPIPE;
	if (other->sk_shutdown & RCV_SHUTDOWN)
		goto out_unlock;
	if (unix_peer(other) != sk && unix_recvq_full(other)) {
		if (!timeo) {
			err = -EAGAIN;
			goto out_unlock;
		}
		timeo = unix_wait_for_room(other, timeo);
		err = sock_intr_errno(timeo);
		if (signal_pending(current))
			goto out_free;
		goto restart;
	}
	skb_queue_tail(&other->sk_receive_queue, skb);
	unix_state_unlock(other);
	other->sk_data_ready(other, (int)len);
	sock_put(other);
	scm_destroy(&scm);
	return (int)len;

out_unlock:
	unix_state_unlock(other);
out_free:
	kfree_skb(skb);
out:
	if (other)
		sock_put(other);
	scm_destroy(&scm);
	return err;
}

int unix_seqpacket_sendmsg(kiocb *kiocb, socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	int err = sock_error(sk);
	if (err)
		return err;
	if (sk->sk_state != TCP_ESTABLISHED)
		return -ENOTCONN;
	if (msg->msg_namelen)
		msg->msg_namelen = 0;
	return unix_dgram_sendmsg(kiocb, bsd, msg, len);
}

int unix_stream_sendmsg(kiocb *, socket *bsd, msghdr *msg, size_t len)
{
	sock *sk = bsd->sk;
	sock *other = nullptr;
	int err;
	size_t sent = 0;
	sk_buff *skb = nullptr;
	scm_cookie scm;
	bool fds_sent = false;

	wait_for_unix_gc();
	err = scm_send(bsd, msg, &scm);
	if (err < 0)
		return err;
	err = -EOPNOTSUPP;
	if (msg->msg_flags & MSG_OOB)
		goto out_err;
	if (msg->msg_namelen) {
		err = sk->sk_state == TCP_ESTABLISHED ? -EISCONN : -EOPNOTSUPP;
		goto out_err;
	}
	err = -ENOTCONN;
	other = unix_peer(sk);
	if (!other)
		goto out_err;
	if (sk->sk_shutdown & SEND_SHUTDOWN)
		goto pipe_err;

	while (sent < len) {
		int size = unix_stream_chunk(sk, len - sent, msg->msg_flags & MSG_DONTWAIT);
		if (size > (sk->sk_sndbuf >> 1) - 64)
			size = (sk->sk_sndbuf >> 1) - 64;
		if (size > UNIX_STREAM_MAX_CHUNK)
			size = UNIX_STREAM_MAX_CHUNK;
		skb = sock_alloc_send_skb2(sk, (unsigned long)size, UNIX_SKB_FALLBACK,
					   msg->msg_flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto out_err;
		if (size > skb_tailroom(skb))
			size = skb_tailroom(skb);
		memcpy(&UNIXCB(skb)->creds, &scm.creds, sizeof(ucred));
		UNIXCB(skb)->fp = nullptr;
		// Descriptors ride on the first buffer only.
		if (scm.fp && !fds_sent) {
			err = unix_attach_fds(&scm, skb);
			if (err) {
				kfree_skb(skb);
				goto out_err;
			}
			fds_sent = true;
		}
		err = memcpy_fromiovec(skb_put(skb, (unsigned int)size), msg->msg_iov, size);
		if (err) {
			kfree_skb(skb);
			goto out_err;
		}
		unix_state_lock(other);
		if (sock_flag(other, SOCK_DEAD) || (other->sk_shutdown & RCV_SHUTDOWN))
			goto pipe_err_free;
		skb_queue_tail(&other->sk_receive_queue, skb);
		unix_state_unlock(other);
		other->sk_data_ready(other, size);
		sent += (size_t)size;
	}
	scm_destroy(&scm);
	return (int)sent;

pipe_err_free:
	unix_state_unlock(other);
	kfree_skb(skb);
pipe_err:
	if (sent == 0 && !(msg->msg_flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	err = -EPIPE;
out_err:
	scm_destroy(&scm);
	return sent ? (int)sent : err;
}

int unix_dgram_recvmsg(kiocb *, socket *bsd, msghdr *msg, size_t size, int flags)
{
	sock *sk = bsd->sk;
	unix_sock *u = unix_sk(sk);
	int noblock = flags & MSG_DONTWAIT;
	int err = -EOPNOTSUPP;
	if (flags & MSG_OOB)
		return err;
	msg->msg_namelen = 0;
	mutex_lock(&u->readlock);
	scm_cookie scm = {};
	sk_buff *skb = skb_recv_datagram(sk, (unsigned int)flags, noblock, &err);
	if (!skb) {
		unix_state_lock(sk);
		// An ended sequenced-packet connection reads as end of file.
		if (sk->sk_type == SOCK_SEQPACKET && err == -EAGAIN && (sk->sk_shutdown & RCV_SHUTDOWN))
			err = 0;
		unix_state_unlock(sk);
		goto out_unlock;
	}
	__wake_up_sync(&u->peer_wait, TASK_INTERRUPTIBLE, 1);
	if (msg->msg_name)
		unix_copy_addr(msg, skb->sk);
	if (size > skb->len)
		size = skb->len;
	else if (size < skb->len)
		msg->msg_flags |= MSG_TRUNC;
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)size);
	if (err)
		goto out_free;
	scm.creds = UNIXCB(skb)->creds;
	take_fds(&scm, skb, flags);
	err = (int)size;
	scm_recv(bsd, msg, &scm);
out_free:
	skb_free_datagram(sk, skb);
out_unlock:
	mutex_unlock(&u->readlock);
	return err;
}

int unix_stream_recvmsg(kiocb *, socket *bsd, msghdr *msg, size_t size, int flags)
{
	sock *sk = bsd->sk;
	unix_sock *u = unix_sk(sk);
	auto *sunaddr = (sockaddr_un *)msg->msg_name;
	int copied = 0;
	int check_creds = 0;
	int err = -EINVAL;
	if (sk->sk_state != TCP_ESTABLISHED)
		return err;
	err = -EOPNOTSUPP;
	if (flags & MSG_OOB)
		return err;
	int target = sock_rcvlowat(sk, flags & MSG_WAITALL, (int)size);
	long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
	msg->msg_namelen = 0;
	scm_cookie scm = {};
	mutex_lock(&u->readlock);
	do {
		unix_state_lock(sk);
		sk_buff *skb = skb_dequeue(&sk->sk_receive_queue);
		if (!skb) {
			unix_state_unlock(sk);
			if (copied >= target)
				break;
			err = sock_error(sk);
			if (err)
				break;
			if (sk->sk_shutdown & RCV_SHUTDOWN)
				break;
			err = -EAGAIN;
			if (!timeo)
				break;
			mutex_unlock(&u->readlock);
			timeo = unix_stream_data_wait(sk, timeo);
			if (signal_pending(current)) {
				err = sock_intr_errno(timeo);
				goto out;
			}
			mutex_lock(&u->readlock);
			continue;
		}
		unix_state_unlock(sk);
		if (check_creds) {
			// Data of two writers is never joined in one read.
			if (!creds_equal(UNIXCB(skb)->creds, scm.creds)) {
				skb_queue_head(&sk->sk_receive_queue, skb);
				break;
			}
		} else {
			scm.creds = UNIXCB(skb)->creds;
			check_creds = 1;
		}
		if (sunaddr) {
			unix_copy_addr(msg, skb->sk);
			sunaddr = nullptr;
		}
		int chunk = (int)skb->len < (int)size ? (int)skb->len : (int)size;
		if (memcpy_toiovec(msg->msg_iov, skb->data, chunk)) {
			skb_queue_head(&sk->sk_receive_queue, skb);
			if (copied == 0)
				copied = -EFAULT;
			break;
		}
		copied += chunk;
		size -= (size_t)chunk;
		if (!(flags & MSG_PEEK)) {
			skb_pull(skb, (unsigned int)chunk);
			if (UNIXCB(skb)->fp)
				unix_detach_fds(&scm, skb);
			if (skb->len) {
				skb_queue_head(&sk->sk_receive_queue, skb);
				break;
			}
			consume_skb(skb);
			if (scm.fp)
				break;
		} else {
			if (UNIXCB(skb)->fp)
				scm.fp = scm_fp_dup(UNIXCB(skb)->fp);
			skb_queue_head(&sk->sk_receive_queue, skb);
			break;
		}
	} while (size);
	mutex_unlock(&u->readlock);
	if (copied > 0)
		scm_recv(bsd, msg, &scm);
	else
		scm_destroy(&scm);
out:
	return copied ? copied : err;
}
}
