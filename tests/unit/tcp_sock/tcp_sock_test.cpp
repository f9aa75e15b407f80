// TCP's socket side on a bare socket: the level-6 options with their bounds and conversions,
// TCP_INFO's size, the queue ioctls (the FIN is no byte to read), urgent reads, actor and splice
// reads, poll on a listener, state changes and the close table.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_sched.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/pagemap.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/sched.h>
#include <quorv/poll.h>
#include <quorv/sock.h>
#include <quorv/sockios.h>
#include <quorv/tcp.h>

namespace {

class TcpSockTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool ready;
		if (!ready) {
			int err = tcp_register_congestion_control(&tcp_reno);  // the other suite's may be first
			ASSERT_TRUE(err == 0 || err == -EEXIST);
			skb_init();
			// The counters the state changes and memory pressure bump.
			ASSERT_EQ(snmp_mib_init((void **)init_net.mib.tcp_statistics, sizeof(tcp_mib)), 0);
			ASSERT_EQ(snmp_mib_init((void **)init_net.mib.net_statistics, sizeof(quorv_mib)), 0);
			ready = true;
		}
		strcpy(prot.name, "TCPTEST");
		prot.obj_size = sizeof(tcp_sock);
		prot.unhash = [](sock *) {};
		sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &prot);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		sk->sk_state = TCP_CLOSE;
		inet_csk(sk)->icsk_ca_ops = &tcp_init_congestion_ops;
		skb_queue_head_init(&tcp_sk(sk)->out_of_order_queue);
		skb_queue_head_init(&tcp_sk(sk)->ucopy.prequeue);
	}
	void TearDown() override
	{
		skb_queue_purge(&sk->sk_receive_queue);
		sock_put(sk);
	}
	int set(int opt, int val) { return tcp_setsockopt(sk, SOL_TCP, opt, (char *)&val, sizeof(val)); }
	int get(int opt, int *val)
	{
		int len = sizeof(*val);
		return tcp_getsockopt(sk, SOL_TCP, opt, (char *)val, &len);
	}
	// A received buffer of len bytes at seq, with FIN when fin.
	void queue_rx(u32 seq, unsigned len, bool fin)
	{
		sk_buff *skb = alloc_skb(len + sizeof(tcphdr), GFP_KERNEL);
		ASSERT_NE(skb, nullptr);
		skb->transport_header = skb->data;
		tcphdr *th = (tcphdr *)skb_put(skb, sizeof(tcphdr));
		memset(th, 0, sizeof(*th));
		th->fin = fin;
		skb_pull(skb, sizeof(tcphdr));
		skb_put(skb, len);
		TCP_SKB_CB(skb)->seq = seq;
		TCP_SKB_CB(skb)->end_seq = seq + len + fin;
		__skb_queue_tail(&sk->sk_receive_queue, skb);
		tcp_sk(sk)->rcv_nxt = seq + len + fin;
	}

	proto prot{};
	sock *sk;
};

TEST_F(TcpSockTest, OptionBoundsAndConversions)
{
	const struct {
		int opt, value, result, read_back;
	} cases[] = {
		{TCP_MAXSEG, 87, -EINVAL, 0},
		{TCP_MAXSEG, 88, 0, 88},
		{TCP_MAXSEG, 32767, 0, 32767},
		{TCP_MAXSEG, 32768, -EINVAL, 32767},
		{TCP_DEFER_ACCEPT, 4, 0, 9},  // 2 retransmissions: 3 + 6 s
		{TCP_DEFER_ACCEPT, 0, 0, 0},
		{TCP_DEFER_ACCEPT, 10, 0, 21},  // 3 + 6 + 12
		{TCP_KEEPIDLE, 0, -EINVAL, 7200},
		{TCP_KEEPIDLE, 600, 0, 600},
		{TCP_KEEPINTVL, 32768, -EINVAL, 75},
		{TCP_KEEPCNT, 127, 0, 127},
		{TCP_KEEPCNT, 128, -EINVAL, 127},
		{TCP_SYNCNT, 0, -EINVAL, 5},
		{TCP_SYNCNT, 3, 0, 3},
		{TCP_LINGER2, -5, 0, -1},
		{TCP_LINGER2, 1000, 0, 60},  // above the FIN timeout: the setting's
		{TCP_LINGER2, 30, 0, 30},
		{TCP_WINDOW_CLAMP, 50, 0, 128},
		{TCP_WINDOW_CLAMP, 0, 0, 0},  // allowed while closed
		{TCP_NODELAY, 1, 0, 1},
		{TCP_CORK, 1, 0, 1},
		{TCP_CORK, 0, 0, 0},
		{TCP_QUICKACK, 0, 0, 0},
		{TCP_INFO, 1, -ENOPROTOOPT, 0},
		{99, 1, -ENOPROTOOPT, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "option " << c.opt << " value " << c.value);
		EXPECT_EQ(set(c.opt, c.value), c.result);
		if (c.opt == TCP_INFO || c.opt == 99)
			continue;
		int v = -42;
		ASSERT_EQ(get(c.opt, &v), 0);
		EXPECT_EQ(v, c.read_back);
	}
	// Too short a value, and a clamp of 0 on a connection.
	int v = 1;
	EXPECT_EQ(tcp_setsockopt(sk, SOL_TCP, TCP_NODELAY, (char *)&v, 3), -EINVAL);
	sk->sk_state = TCP_ESTABLISHED;
	EXPECT_EQ(set(TCP_WINDOW_CLAMP, 0), -EINVAL);
	sk->sk_state = TCP_CLOSE;
}

TEST_F(TcpSockTest, InfoIsTheWholeRecordAndNamesTheAlgorithm)
{
	tcp_info info;
	int len = 200;
	ASSERT_EQ(tcp_getsockopt(sk, SOL_TCP, TCP_INFO, (char *)&info, &len), 0);
	EXPECT_EQ(len, 104);
	EXPECT_EQ(info.tcpi_state, TCP_CLOSE);
	sk->sk_state = TCP_LISTEN;
	sk->sk_ack_backlog = 3;
	sk->sk_max_ack_backlog = 8;
	tcp_sk(sk)->srtt = 80;  // 10 ticks: 40 ms
	tcp_get_info(sk, &info);
	EXPECT_EQ(info.tcpi_unacked, 3u);
	EXPECT_EQ(info.tcpi_sacked, 8u);
	EXPECT_EQ(info.tcpi_rtt, 40000u);
	sk->sk_state = TCP_CLOSE;
	char name[16] = {};
	len = sizeof(name);
	ASSERT_EQ(tcp_setsockopt(sk, SOL_TCP, TCP_CONGESTION, (char *)"reno", 4), 0);
	ASSERT_EQ(tcp_getsockopt(sk, SOL_TCP, TCP_CONGESTION, name, &len), 0);
	EXPECT_STREQ(name, "reno");
	EXPECT_EQ(tcp_setsockopt(sk, SOL_TCP, TCP_CONGESTION, (char *)"nosuch", 6), -ENOENT);
	tcp_cleanup_congestion_control(sk);
}

TEST_F(TcpSockTest, QueueIoctlsLeaveOutTheFin)
{
	tcp_sock *tp = tcp_sk(sk);
	int answ = -1;
	sk->sk_state = TCP_LISTEN;
	EXPECT_EQ(tcp_ioctl(sk, SIOCINQ, (unsigned long)&answ), -EINVAL);
	EXPECT_EQ(tcp_ioctl(sk, SIOCOUTQ, (unsigned long)&answ), -EINVAL);
	sk->sk_state = TCP_SYN_SENT;
	EXPECT_EQ(tcp_ioctl(sk, SIOCINQ, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 0);
	sk->sk_state = TCP_CLOSE_WAIT;
	tp->copied_seq = 1000;
	queue_rx(1000, 100, false);
	queue_rx(1100, 50, true);
	EXPECT_EQ(tcp_ioctl(sk, SIOCINQ, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 150);
	tp->write_seq = 5000;
	tp->snd_una = 4200;
	EXPECT_EQ(tcp_ioctl(sk, SIOCOUTQ, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 800);
	// Urgent data ahead and not inline: only the bytes before the mark.
	tp->urg_data = TCP_URG_VALID | 'U';
	tp->urg_seq = 1040;
	EXPECT_EQ(tcp_ioctl(sk, SIOCINQ, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 40);
	EXPECT_EQ(tcp_ioctl(sk, SIOCATMARK, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 0);
	tp->copied_seq = 1040;
	EXPECT_EQ(tcp_ioctl(sk, SIOCATMARK, (unsigned long)&answ), 0);
	EXPECT_EQ(answ, 1);
	EXPECT_EQ(tcp_ioctl(sk, 0x1234, (unsigned long)&answ), -ENOIOCTLCMD);
}

TEST_F(TcpSockTest, UrgentByteIsReadOnce)
{
	tcp_sock *tp = tcp_sk(sk);
	sk->sk_state = TCP_ESTABLISHED;
	char c = 0;
	iovec iov;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	// Each read consumes the segment: a fresh one every time.
	auto recv = [&](int flags) {
		iov = {&c, 1};
		return tcp_recvmsg(nullptr, sk, &msg, 1, 1, flags, nullptr);
	};
	EXPECT_EQ(recv(MSG_OOB), -EINVAL);  // none
	tp->urg_data = TCP_URG_VALID | 'U';
	EXPECT_EQ(recv(MSG_OOB | MSG_PEEK), 1);
	EXPECT_EQ(c, 'U');
	c = 0;
	EXPECT_EQ(recv(MSG_OOB), 1);
	EXPECT_EQ(c, 'U');
	EXPECT_TRUE(msg.msg_flags & MSG_OOB);
	EXPECT_EQ(recv(MSG_OOB), -EINVAL);  // already read
	tp->urg_data = TCP_URG_VALID | 'V';
	sock_set_flag(sk, SOCK_URGINLINE);
	EXPECT_EQ(recv(MSG_OOB), -EINVAL);
	sock_reset_flag(sk, SOCK_URGINLINE);
	tp->urg_data = TCP_URG_NOTYET;
	EXPECT_EQ(recv(MSG_OOB), -EAGAIN);  // never blocks
	EXPECT_EQ(recv(0), -EAGAIN);
	sk->sk_state = TCP_LISTEN;
	EXPECT_EQ(recv(0), -ENOTCONN);
	sk->sk_state = TCP_CLOSE;
}

// The actor reads take each buffer from the read position, stop at the urgent mark, at the
// FIN and when the reader wants no more, and hand back the actor's error only when nothing
// was read.
TEST_F(TcpSockTest, ActorReadsStopAtTheMarkTheFinAndTheCount)
{
	tcp_sock *tp = tcp_sk(sk);
	sk->sk_state = TCP_ESTABLISHED;
	tp->copied_seq = 1000;
	queue_rx(1000, 100, false);
	queue_rx(1100, 50, true);
	// A window well open: reading sends no ACK.
	tp->rcv_wup = tp->rcv_nxt;
	tp->rcv_wnd = 10000;
	tp->window_clamp = 1000;
	struct Taken {
		size_t bytes = 0;
		int error = 0;
	} taken;
	read_descriptor_t desc = {};
	desc.arg.data = &taken;
	auto actor = [](read_descriptor_t *d, sk_buff *, unsigned int, size_t len) -> int {
		auto *t = (Taken *)d->arg.data;
		if (t->error)
			return t->error;
		size_t n = len < d->count ? len : d->count;
		t->bytes += n;
		d->count -= n;
		return (int)n;
	};
	taken.error = -EFAULT;
	desc.count = 1000;
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), -EFAULT);
	taken.error = 0;
	desc.count = 30;  // wants part of the first buffer only
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), 30);
	EXPECT_EQ(tp->copied_seq, 1030u);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 2u);
	tp->urg_data = TCP_URG_VALID | 'U';
	tp->urg_seq = 1040;
	desc.count = 1000;
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), 10);
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), 0);  // at the mark
	tp->urg_data = 0;
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), 110);
	EXPECT_EQ(tp->copied_seq, 1151u);  // past the FIN
	EXPECT_TRUE(skb_queue_empty(&sk->sk_receive_queue));
	EXPECT_EQ(taken.bytes, 150u);
	sk->sk_state = TCP_LISTEN;
	EXPECT_EQ(tcp_read_sock(sk, &desc, actor), -ENOTCONN);
	sk->sk_state = TCP_CLOSE;
}

// A blocking splice with data queued behind the urgent mark ends at once instead of looking
// for data again and again until a signal comes; a non-blocking one says "try again".
TEST_F(TcpSockTest, ASpliceAtTheUrgentMarkEndsWithoutWaiting)
{
	tcp_sock *tp = tcp_sk(sk);
	socket bsd = {};
	file f = {};
	bsd.file = &f;
	bsd.sk = sk;
	init_waitqueue_head(&bsd.wait);
	sk->sk_socket = &bsd;
	sk->sk_sleep = &bsd.wait;
	sk->sk_state = TCP_ESTABLISHED;
	tp->copied_seq = 1000;
	queue_rx(1000, 100, false);
	tp->urg_data = TCP_URG_VALID | 'U';
	tp->urg_seq = 1000;
	static pipe_inode_info pipe;
	pipe = {};
	pipe.readers = 1;
	loff_t pos = 0;
	// The pending signal is only the way out of the old endless loop.
	fake_task_set_signal(current, true);
	EXPECT_EQ(tcp_splice_read(&bsd, &pos, &pipe, 100, 0), 0);
	fake_task_set_signal(current, false);
	f.f_flags = O_NONBLOCK;
	EXPECT_EQ(tcp_splice_read(&bsd, &pos, &pipe, 100, 0), -EAGAIN);
	EXPECT_EQ(pipe.nrbufs, 0u);
	EXPECT_EQ(tp->copied_seq, 1000u);
	pos = 1;
	EXPECT_EQ(tcp_splice_read(&bsd, &pos, &pipe, 100, 0), -ESPIPE);
	sk->sk_state = TCP_CLOSE;
	sk->sk_socket = nullptr;
	sk->sk_sleep = nullptr;
}

TEST_F(TcpSockTest, ListenerPollsReadableOnlyWithAChild)
{
	socket bsd{};
	bsd.sk = sk;
	sk->sk_socket = &bsd;
	sk->sk_state = TCP_LISTEN;
	EXPECT_EQ(tcp_poll(nullptr, &bsd, nullptr), 0u);
	request_sock child{};
	inet_csk(sk)->icsk_accept_queue.rskq_accept_head = &child;
	EXPECT_EQ(tcp_poll(nullptr, &bsd, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	inet_csk(sk)->icsk_accept_queue.rskq_accept_head = nullptr;
	// A connection with data waiting and room to send; the urgent byte as priority data.
	sk->sk_state = TCP_ESTABLISHED;
	sk->sk_sndbuf = 16384;
	tcp_sk(sk)->rcv_nxt = 10;
	tcp_sk(sk)->copied_seq = 5;
	EXPECT_EQ(tcp_poll(nullptr, &bsd, nullptr), (unsigned)(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM));
	tcp_sk(sk)->urg_data = TCP_URG_VALID;
	tcp_sk(sk)->urg_seq = 100;
	EXPECT_TRUE(tcp_poll(nullptr, &bsd, nullptr) & POLLPRI);
	sk->sk_shutdown = SHUTDOWN_MASK;
	EXPECT_TRUE(tcp_poll(nullptr, &bsd, nullptr) & POLLHUP);
	sk->sk_socket = nullptr;
}

TEST_F(TcpSockTest, StateChangesCountEstablishedConnections)
{
	net *n = &init_net;
	auto curr = [n] { return snmp_fold_field((void **)n->mib.tcp_statistics, TCP_MIB_CURRESTAB); };
	auto resets = [n] { return snmp_fold_field((void **)n->mib.tcp_statistics, TCP_MIB_ESTABRESETS); };
	unsigned long c0 = curr(), r0 = resets();
	tcp_set_state(sk, TCP_ESTABLISHED);
	EXPECT_EQ(curr(), c0 + 1);
	tcp_set_state(sk, TCP_ESTABLISHED);
	EXPECT_EQ(curr(), c0 + 1);
	tcp_set_state(sk, TCP_CLOSE_WAIT);
	EXPECT_EQ(curr(), c0);
	tcp_set_state(sk, TCP_CLOSE);
	EXPECT_EQ(resets(), r0 + 1);
	EXPECT_EQ(sk->sk_state, TCP_CLOSE);
	// Shutdown acts only on sending, and only in the states that still send.
	sk->sk_state = TCP_LISTEN;
	tcp_shutdown(sk, SEND_SHUTDOWN);
	EXPECT_EQ(sk->sk_state, TCP_LISTEN);
	sk->sk_state = TCP_CLOSE;
}
}  // namespace

