// Time stamps between the socket layer and the protocols: what a sender asked to have stamped,
// and the control messages that hand a received buffer's stamps to the reader.
#include <quorv/net.h>
#include <quorv/scm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

extern "C" {
int sock_tx_timestamp(sock *sk, u8 *tx_flags)
{
	*tx_flags = 0;
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE))
		*tx_flags |= 1;
	if (sock_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE))
		*tx_flags |= 2;
	return 0;
}

void __sock_recv_timestamp(msghdr *msg, sock *sk, sk_buff *skb)
{
	if (sock_flag(sk, SOCK_RCVTSTAMP)) {
		if (skb->tstamp == 0)
			skb->tstamp = ktime_get_real();
		if (sock_flag(sk, SOCK_RCVTSTAMPNS)) {
			timespec ts = ktime_to_timespec(skb->tstamp);
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPNS, sizeof(ts), &ts);
		} else {
			timeval tv = ns_to_timeval(skb->tstamp);
			put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMP, sizeof(tv), &tv);
		}
	}
	timespec ts[3] = {};
	bool any = false;
	auto take = [&](int flag, ktime_t stamp, timespec &to) {
		if (sock_flag(sk, flag) && stamp) {
			to = ktime_to_timespec(stamp);
			any = true;
		}
	};
	const skb_shared_hwtstamps &hw = skb_shinfo(skb)->hwtstamps;
	take(SOCK_TIMESTAMPING_SOFTWARE, skb->tstamp, ts[0]);
	take(SOCK_TIMESTAMPING_SYS_HARDWARE, hw.syststamp, ts[1]);
	take(SOCK_TIMESTAMPING_RAW_HARDWARE, hw.hwtstamp, ts[2]);
	if (any)
		put_cmsg(msg, SOL_SOCKET, SCM_TIMESTAMPING, sizeof(ts), ts);
}
}
