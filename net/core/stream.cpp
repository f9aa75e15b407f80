// What stream protocols share between their socket calls and their queues: waiting for send
// memory (the socket's own and its container's), for the connection and for a graceful close,
// the EPIPE and SIGPIPE rule, the write-space wake-up and the teardown of the queues.
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/net.h>
#include <quorv/poll.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/tcp.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>

namespace {
bool stream_memory_free(const sock *sk) { return sk->sk_wmem_queued < sk->sk_sndbuf; }

// Sleeps with the socket lock released until cond holds or the time runs out; whether cond
// holds once the lock is taken again.
template <typename Cond>
bool stream_wait_event(sock *sk, long *timeo, Cond cond)
{
	release_sock(sk);
	if (!cond())
		*timeo = schedule_timeout(*timeo);
	lock_sock(sk);
	return cond();
}

bool stream_closing(const sock *sk)
{
	int state = sk->sk_state;
	return state == TCP_FIN_WAIT1 || state == TCP_CLOSING || state == TCP_LAST_ACK;
}
}  // namespace

extern "C" {
int __sk_stream_wait_memory(sock *sk, long *timeo_p, unsigned long amount)
{
	int err = 0;
	long vm_wait = 0;
	long current_timeo = *timeo_p;
	DEFINE_WAIT(wait);

	// With room already there the caller was refused by the memory pool: back off a little.
	if (stream_memory_free(sk))
		current_timeo = vm_wait = (long)(random32() % (HZ / 5)) + 2;

	for (;;) {
		set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);

		if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo_p) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			err = sock_intr_errno(*timeo_p);
			break;
		}
		clear_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
		if (amount == 0) {
			if (stream_memory_free(sk) && !vm_wait)
				break;
		} else if (!ub_sock_snd_queue_add(sk, UB_TCPSNDBUF, amount)) {
			break;
		}

		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		sk->sk_write_pending++;
		stream_wait_event(sk, &current_timeo, [sk, vm_wait] {
			return sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN) ||
			       (stream_memory_free(sk) && !vm_wait);
		});
		sk->sk_write_pending--;
		if (amount > 0)
			ub_sock_sndqueuedel(sk);

		if (vm_wait) {
			vm_wait -= current_timeo;
			current_timeo = *timeo_p;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT) {
				current_timeo -= vm_wait;
				if (current_timeo < 0)
					current_timeo = 0;
			}
			vm_wait = 0;
		}
		*timeo_p = current_timeo;
	}
	finish_wait(sk->sk_sleep, &wait);
	return err;
}

int sk_stream_wait_memory(sock *sk, long *timeo_p)
{
	return __sk_stream_wait_memory(sk, timeo_p, 0);
}

int sk_stream_wait_connect(sock *sk, long *timeo_p)
{
	for (;;) {
		if (sk->sk_err)
			return sock_error(sk);
		if (sk->sk_state != TCP_SYN_SENT && sk->sk_state != TCP_SYN_RECV)
			return -EPIPE;
		if (!*timeo_p)
			return -EAGAIN;
		if (signal_pending(current))
			return sock_intr_errno(*timeo_p);

		DEFINE_WAIT(wait);
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		sk->sk_write_pending++;
		bool done = stream_wait_event(sk, timeo_p, [sk] {
			return sk->sk_err || sk->sk_state == TCP_ESTABLISHED || sk->sk_state == TCP_CLOSE_WAIT;
		});
		finish_wait(sk->sk_sleep, &wait);
		sk->sk_write_pending--;
		// An error woke us: the next round hands it back.
		if (done && !sk->sk_err)
			return 0;
	}
}

void sk_stream_wait_close(sock *sk, long timeout)
{
	if (!timeout)
		return;
	DEFINE_WAIT(wait);
	do {
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		if (stream_wait_event(sk, &timeout, [sk] { return !stream_closing(sk); }))
			break;
	} while (!signal_pending(current) && timeout);
	finish_wait(sk->sk_sleep, &wait);
}

int sk_stream_error(sock *sk, int flags, int err)
{
	if (err == -EPIPE) {
		int pending = sock_error(sk);
		if (pending)
			err = pending;
	}
	if (err == -EPIPE && !(flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	return err;
}

void sk_stream_write_space(sock *sk)
{
	socket *sock = sk->sk_socket;
	if (sk->sk_sndbuf - sk->sk_wmem_queued < sk->sk_wmem_queued / 2 || !sock)
		return;
	clear_bit(SOCK_NOSPACE, &sock->flags);
	if (sk->sk_sleep && waitqueue_active(sk->sk_sleep))
		wake_up_interruptible_poll(sk->sk_sleep, POLLOUT | POLLWRNORM | POLLWRBAND);
	if (sock->fasync_list && !(sk->sk_shutdown & SEND_SHUTDOWN))
		sock_wake_async(sock, SOCK_WAKE_SPACE, POLL_OUT);
}

void sk_stream_kill_queues(sock *sk)
{
	__skb_queue_purge(&sk->sk_receive_queue);
	__skb_queue_purge(&sk->sk_error_queue);
	WARN_ON(!skb_queue_empty(&sk->sk_write_queue));
	sk_mem_reclaim(sk);
	WARN_ON(sk->sk_wmem_queued);
	WARN_ON(sk->sk_forward_alloc);
}
}
