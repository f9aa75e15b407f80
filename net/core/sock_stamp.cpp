// Receive time stamps of a socket: the flags that make the stack stamp what it receives, and
// the stamp of the last packet read.
#include <quorv/errno.h>
#include <quorv/netdevice.h>
#include <quorv/sock.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

namespace {
atomic_t netstamp_needed;

// The other of the two receive-stamping flags, which keeps the socket's hold on the stack.
int other_rx_flag(int flag)
{
	return flag == SOCK_TIMESTAMP ? SOCK_TIMESTAMPING_RX_SOFTWARE : SOCK_TIMESTAMP;
}

// The stamp of the last packet read; the current time stands in for a packet that had none.
int last_stamp(sock *sk, ktime_t &stamp)
{
	if (!sock_flag(sk, SOCK_TIMESTAMP))
		sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	stamp = sk->sk_stamp;
	timespec ts = ktime_to_timespec(stamp);
	if (ts.tv_sec == -1)
		return -ENOENT;
	if (ts.tv_sec == 0) {
		stamp = ktime_get_real();
		sk->sk_stamp = stamp;
	}
	return 0;
}
}

extern "C" {
void net_enable_timestamp(void)
{
	__atomic_add_fetch(&netstamp_needed.counter, 1, __ATOMIC_SEQ_CST);
}

void net_disable_timestamp(void)
{
	__atomic_sub_fetch(&netstamp_needed.counter, 1, __ATOMIC_SEQ_CST);
}

int net_timestamp_needed(void)
{
	return __atomic_load_n(&netstamp_needed.counter, __ATOMIC_RELAXED) != 0;
}

void sock_enable_timestamp(sock *sk, int flag)
{
	if (sock_flag(sk, flag))
		return;
	sock_set_flag(sk, flag);
	if (!sock_flag(sk, other_rx_flag(flag)))
		net_enable_timestamp();
}

void sock_disable_timestamp(sock *sk, int flag)
{
	if (!sock_flag(sk, flag))
		return;
	sock_reset_flag(sk, flag);
	if (!sock_flag(sk, other_rx_flag(flag)))
		net_disable_timestamp();
}

int sock_get_timestamp(sock *sk, timeval __user *userstamp)
{
	ktime_t stamp;
	int err = last_stamp(sk, stamp);
	if (err)
		return err;
	timeval tv = ns_to_timeval(stamp);
	return copy_to_user(userstamp, &tv, sizeof(tv)) ? -EFAULT : 0;
}

int sock_get_timestampns(sock *sk, timespec __user *userstamp)
{
	ktime_t stamp;
	int err = last_stamp(sk, stamp);
	if (err)
		return err;
	timespec ts = ktime_to_timespec(stamp);
	return copy_to_user(userstamp, &ts, sizeof(ts)) ? -EFAULT : 0;
}
}
