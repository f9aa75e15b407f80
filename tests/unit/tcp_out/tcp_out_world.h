// A TCP socket made as socket() makes one, without a network: what it hands to the IPv4 layer
// is recorded (and the layer's answer chosen by the test), the congestion control is
// Reno-like, the clock is jiffies, moved by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "tcp_test_sock.h"

#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/rtnetlink.h>
#include <quorv/snmp.h>
#include <quorv/sock_mem.h>
#include <quorv/sock_sysctl.h>
#include <quorv/tcp.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

// One segment as it left: its header fields and option bytes.
struct sent_segment {
	u32 seq, ack_seq;
	u8 flags;
	u16 window;
	u16 urg_ptr;
	std::vector<u8> options;
	unsigned int data_len;
};

class TcpOutWorld : public ::testing::Test {
public:
	static int xmit_result;
	static std::vector<sent_segment> sent;

protected:
	void SetUp() override;
	void TearDown() override;

	// Queues len bytes of new data at write_seq, unsent.
	sk_buff *queue_data(unsigned int len, u8 flags = TCPHDR_ACK);
	// Queues count segments of mss bytes and sends them, as if the window had let them go.
	void send_segments(int count, unsigned int mss);
	void advance(unsigned long ticks) { jiffies_64 = jiffies_64 + ticks; }
	// Runs the write timer as its expiry would.
	void fire_write_timer();
	void fire_delack_timer();

	static unsigned long net_mib(int field);
	// What a segment's options hold, by kind (0 when absent).
	static const u8 *find_option(const sent_segment &s, u8 kind);

	sock *sk = nullptr;
	tcp_sock *tp = nullptr;
	inet_connection_sock *icsk = nullptr;
	u64 saved_jiffies = 0;
	int saved_mem[3] = {};
};
