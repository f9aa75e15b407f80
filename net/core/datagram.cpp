// Datagram receive with blocking and peeking, the datagram poll, and copies between buffers and
// the caller's segments.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/beancounter.h>
#include <quorv/file.h>
#include <quorv/net.h>
#include <quorv/poll.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/socket_iovec.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>
#include <trace/skb.h>

namespace {
// Takes datagrams off a socket's receive queue, sleeping for them when allowed, copies their bytes
// to the caller and releases the buffers. __skb_recv_datagram() alternates between a look at the
// queue under its lock and wait_for_packet(), which chooses between sleeping, retrying and giving
// up. The buffer it returns carries a reference for the caller to drop through the free or kill
// functions; a peeked one stays queued as well. datagram_poll() reports readiness from the same
// queue, error and shutdown state.
bool connection_based(const sock *sk)
{
	return sk->sk_type == SOCK_SEQPACKET || sk->sk_type == SOCK_STREAM;
}

// Wake-ups about anything but input or errors do not concern a receiver.
int receiver_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	// The key carries the poll events of the wake-up; zero means the waker named none, and then
	// the receiver is woken.
	unsigned long bits = (unsigned long)key;
	if (bits && !(bits & (POLLIN | POLLERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// Waits for a datagram: 0 to try again, or an error (*err; 1 for "nothing, no error").
int wait_for_packet(sock *sk, int *err, long *timeo_p)
{
	DEFINE_WAIT_FUNC(wait, receiver_wake_function);
	// Joining the wait queue comes before the checks: a packet arriving between a check and the
	// sleep then still wakes this task. Exclusive waiting keeps one packet from waking all
	// readers.
	prepare_to_wait_exclusive(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
	int error = sock_error(sk);
	if (error)
		goto out_err;
	if (!skb_queue_empty(&sk->sk_receive_queue))
		goto out;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		goto out_noerr;
	error = -ENOTCONN;
	if (connection_based(sk) && !(sk->sk_state == TCP_ESTABLISHED || sk->sk_state == TCP_LISTEN))
		goto out_err;
	if (signal_pending(current))
		goto interrupted;
	*timeo_p = schedule_timeout(*timeo_p);
out:
	finish_wait(sk->sk_sleep, &wait);
	return 0;
interrupted:
	error = sock_intr_errno(*timeo_p);
out_err:
	*err = error;
	finish_wait(sk->sk_sleep, &wait);
	return 1;
// End of input is no error: the caller gets a null buffer with *err at 0.
out_noerr:
	*err = 0;
	finish_wait(sk->sk_sleep, &wait);
	return 1;
}
}  // namespace

extern "C" {
sk_buff *__skb_recv_datagram(sock *sk, unsigned int flags, int *peeked, int *err)
{
	int error = sock_error(sk);
	if (error)
		goto no_packet;
	{
		long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
		do {
			unsigned long cpu_flags;
			spin_lock_irqsave(&sk->sk_receive_queue.lock, cpu_flags);
			sk_buff *skb = skb_peek(&sk->sk_receive_queue);
			if (skb) {
				*peeked = skb->peeked;
				if (flags & MSG_PEEK) {
					// The mark tells later readers, through *peeked, that this buffer has been
					// seen before.
					skb->peeked = 1;
					// The queue keeps its own reference, so a peeker needs another; unlinking
					// instead hands the queue's reference to the caller.
					__atomic_add_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST);
				} else {
					__skb_unlink(skb, &sk->sk_receive_queue);
				}
			}
			spin_unlock_irqrestore(&sk->sk_receive_queue.lock, cpu_flags);
			if (skb)
				return skb;
			error = -EAGAIN;
			// A sleep that used up the timeout comes back here with 0, after one last look at the
			// queue.
			if (!timeo)
				goto no_packet;
		} while (!wait_for_packet(sk, err, &timeo));
		return nullptr;
	}
no_packet:
	*err = error;
	return nullptr;
}

sk_buff *skb_recv_datagram(sock *sk, unsigned int flags, int noblock, int *err)
{
	int peeked;
	return __skb_recv_datagram(sk, flags | (noblock ? MSG_DONTWAIT : 0), &peeked, err);
}

void skb_free_datagram(sock *sk, sk_buff *skb)
{
	consume_skb(skb);
	sk_mem_reclaim_partial(sk);
}

// For protocols that charge received buffers to the socket: the uncharge and the reclaim
// happen under the socket's spinlock, then the buffer goes.
void skb_free_datagram_locked(sock *sk, sk_buff *skb)
{
	spin_lock_bh(&sk->sk_lock.slock);
	skb_orphan(skb);
	sk_mem_reclaim_partial(sk);
	spin_unlock_bh(&sk->sk_lock.slock);
	consume_skb(skb);
}

int skb_kill_datagram(sock *sk, sk_buff *skb, unsigned int flags)
{
	int err = 0;
	if (flags & MSG_PEEK) {
		err = -ENOENT;
		spin_lock_bh(&sk->sk_receive_queue.lock);
		// Another reader may have taken the buffer since the peek; then it is not ours to unlink
		// and -ENOENT says so. If it is still at the head, the queue's reference goes here and the
		// caller's in kfree_skb() below.
		if (skb == skb_peek(&sk->sk_receive_queue)) {
			__skb_unlink(skb, &sk->sk_receive_queue);
			__atomic_sub_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST);
			err = 0;
		}
		spin_unlock_bh(&sk->sk_receive_queue.lock);
	}
	kfree_skb(skb);
	return err;
}

int skb_copy_datagram_iovec(const sk_buff *skb, int offset, iovec *to, int len)
{
	trace_skb_copy_datagram_iovec(skb, len);
	// Both values are non-negative ints, so their unsigned sum cannot wrap.
	if (offset < 0 || len < 0 || (unsigned int)offset + (unsigned int)len > skb->len)
		return -EFAULT;
	int start = (int)skb_headlen(skb);
	// With 100 linear bytes, offset 40 and len 600, this copies 60 directly; the loop moves the
	// other 540 as 256, 256 and 28.
	if (offset < start) {
		int copy = start - offset < len ? start - offset : len;
		if (memcpy_toiovec(to, skb->data + offset, copy))
			return -EFAULT;
		len -= copy;
		offset += copy;
	}
	// The paged part goes through a bounce buffer.
	unsigned char bounce[256];
	while (len > 0) {
		int copy = len < (int)sizeof(bounce) ? len : (int)sizeof(bounce);
		if (skb_copy_bits(skb, offset, bounce, copy) || memcpy_toiovec(to, bounce, copy))
			return -EFAULT;
		len -= copy;
		offset += copy;
	}
	return 0;
}

unsigned int datagram_poll(file *file, socket *bsd, poll_table_struct *wait)
{
	sock *sk = bsd->sk;
	poll_wait(file, sk->sk_sleep, wait);
	unsigned int mask = 0;
	if (sk->sk_err || !skb_queue_empty(&sk->sk_error_queue))
		mask |= POLLERR;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP;
	if (sk->sk_shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	int no_ub_res = 0;
	if (sk->sk_shutdown != SHUTDOWN_MASK) {
		unsigned long charge = skb_charge_size_const(1632);
		no_ub_res = ub_sock_make_wreserv(sk, UB_OTHERSOCKBUF, charge);
		if (no_ub_res)
			ub_sock_snd_queue_add(sk, UB_OTHERSOCKBUF, charge);
	}
	// A shut-down receive side counts as readable because a read returns at once with end of
	// input.
	if (!skb_queue_empty(&sk->sk_receive_queue) || (sk->sk_shutdown & RCV_SHUTDOWN))
		mask |= POLLIN | POLLRDNORM;
	if (connection_based(sk)) {
		if (sk->sk_state == TCP_CLOSE)
			mask |= POLLHUP;
		// A connection still being set up is not reported writable.
		if (sk->sk_state == TCP_SYN_SENT)
			return mask;
	}
	if (!no_ub_res && sock_writeable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
	return mask;
}
}
