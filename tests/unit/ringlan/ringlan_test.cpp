// The ringlan core driven through the NE2000 board's callbacks on a model of the board: the
// controller set-up, transmission through the two buffers, the receive ring walk with its
// wrap and its bad headers, the multicast filter and the interrupt loop's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "board_model.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "net_board_world.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/etherdevice.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <quorv/ioport.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/ringlan.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

using bytes = std::vector<uint8_t>;
constexpr int IOBASE = 0x300;
const uint8_t MAC[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

std::vector<bytes> received;  // frames as the stack got them, link header included
int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	received.emplace_back(skb->data - ETH_HLEN, skb->data + skb->len);
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}
packet_type tap = {.type = htons(ETH_P_ALL), .dev = nullptr, .func = record_rcv};

bytes frame_to(const uint8_t *dst, size_t len, uint8_t fill)
{
	bytes f(len, fill);
	memcpy(f.data(), dst, 6);
	memcpy(f.data() + 6, "\x02\x00\x00\x00\x00\x01", 6);
	f[12] = 0x08;
	f[13] = 0x00;
	for (size_t i = 14; i < len; i++)
		f[i] = (uint8_t)(fill + i);
	return f;
}

class RinglanTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		ASSERT_TRUE(net_board_core_start());
		board.attach();
		dev = ringlan_board_probe(IOBASE, 9);
		ASSERT_FALSE(IS_ERR(dev));
		ASSERT_EQ(register_netdev(dev), 0);
		received.clear();
		ASSERT_EQ(net_board_open(dev, &tap), 0);
	}
	void TearDown() override
	{
		dev_remove_pack(&tap);
		unregister_netdev(dev);
		ringlan_board_release(dev);
		host_io_reset();
	}
	ei_device *ei() { return ei_local(dev); }
	// What the line asks for, as the kernel would answer it; then the stack's softirqs.
	void service()
	{
		for (int i = 0; i < 10 && board.line(); i++)
			ei_interrupt(9, dev);
		while (local_softirq_pending())
			do_softirq();
	}
	int xmit(const bytes &f)
	{
		sk_buff *skb = dev_alloc_skb((unsigned int)f.size());
		memcpy(skb_put(skb, (unsigned int)f.size()), f.data(), f.size());
		int r = ei_start_xmit(skb, dev);
		if (r != NETDEV_TX_OK)
			kfree_skb(skb);
		return r;
	}
	// Puts a crafted header at the controller's write page and moves that page on.
	void craft(uint8_t status, uint8_t next, uint16_t count, uint8_t advance_to)
	{
		int at = board.curpag * 256;
		board.mem[at] = status;
		board.mem[at + 1] = next;
		board.mem[at + 2] = (uint8_t)(count & 0xff);
		board.mem[at + 3] = (uint8_t)(count >> 8);
		board.curpag = advance_to;
		board.isr |= 0x01;
	}
	board_model board{IOBASE, MAC};
	net_device *dev = nullptr;
};

TEST_F(RinglanTest, ProbeAndOpenProgramTheController)
{
	EXPECT_EQ(memcmp(dev->dev_addr, MAC, 6), 0) << "station address from the doubled PROM";
	EXPECT_EQ(board.pstart, RLB_START_PG + RL_TX_PAGES);
	EXPECT_EQ(board.pstop, RLB_STOP_PG);
	EXPECT_EQ(board.bnry, RLB_STOP_PG - 1);
	EXPECT_EQ(board.curpag, RLB_START_PG + RL_TX_PAGES);
	EXPECT_EQ(memcmp(board.phys, MAC, 6), 0);
	EXPECT_EQ(board.imr, RL_ISR_ALL);
	EXPECT_EQ(board.rcr, RL_RXCONFIG) << "broadcasts, no multicast list";
	EXPECT_EQ(board.tcr, RL_TXCONFIG);
	EXPECT_EQ(board.dcr, 0x48) << "byte-wide";
	EXPECT_EQ(board.cmd & 0x03, RL_START);
	// The same ports cannot be probed twice.
	EXPECT_EQ(PTR_ERR(ringlan_board_probe(IOBASE, 9)), -EBUSY);
	// Close stops the controller and masks it.
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	EXPECT_EQ(board.cmd & 0x03, RL_STOP);
	EXPECT_EQ(board.imr, 0);
}

TEST_F(RinglanTest, FramesGoOutPaddedToTheMinimum)
{
	const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 2};
	struct {
		size_t len, on_wire;
	} cases[] = {{14, 60}, {59, 60}, {60, 60}, {61, 61}, {1514, 1514}};
	unsigned long bytes_before = dev->stats.tx_bytes;
	unsigned long want_bytes = 0;
	for (auto &c : cases) {
		bytes f = frame_to(peer, c.len, 0x40);
		ASSERT_EQ(xmit(f), NETDEV_TX_OK);
		service();
		ASSERT_FALSE(board.sent.empty());
		const bytes &w = board.sent.back();
		ASSERT_EQ(w.size(), c.on_wire) << c.len;
		EXPECT_TRUE(std::equal(f.begin(), f.end(), w.begin())) << c.len;
		for (size_t i = c.len; i < c.on_wire; i++)
			EXPECT_EQ(w[i], 0) << "padding of a " << c.len << "-byte frame";
		want_bytes += c.on_wire;
	}
	EXPECT_EQ(dev->stats.tx_packets, std::size(cases));
	EXPECT_EQ(dev->stats.tx_bytes - bytes_before, want_bytes);
	EXPECT_FALSE(netif_queue_stopped(dev));
}

TEST_F(RinglanTest, TwoFramesInFlightThenTheThirdIsRefused)
{
	const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 2};
	board.hold_tx = true;
	ASSERT_EQ(xmit(frame_to(peer, 100, 1)), NETDEV_TX_OK);
	EXPECT_EQ(board.tpsr, RLB_START_PG) << "the first buffer";
	ASSERT_EQ(xmit(frame_to(peer, 200, 2)), NETDEV_TX_OK);
	EXPECT_EQ(board.sent.size(), 1u) << "the second waits in its buffer";
	EXPECT_TRUE(netif_queue_stopped(dev)) << "both buffers in use";
	EXPECT_EQ(xmit(frame_to(peer, 300, 3)), NETDEV_TX_BUSY);
	EXPECT_EQ(dev->stats.tx_errors, 1u);
	EXPECT_NE(host_log().find("No Tx buffers free!"), std::string::npos);
	// The first completes: the second goes from the second buffer, six pages on.
	board.complete_tx();
	service();
	ASSERT_EQ(board.sent.size(), 2u);
	EXPECT_EQ(board.sent[1].size(), 200u);
	EXPECT_EQ(board.tpsr, RLB_START_PG + 6);
	EXPECT_FALSE(netif_queue_stopped(dev));
	board.complete_tx();
	service();
	EXPECT_EQ(dev->stats.tx_packets, 2u);
	EXPECT_EQ(ei()->txing, 0u);
	// A transmission that aborts after excess collisions is counted as such.
	ASSERT_EQ(xmit(frame_to(peer, 100, 4)), NETDEV_TX_OK);
	board.complete_tx(RL_TSR_ABT);
	service();
	EXPECT_EQ(dev->stats.tx_aborted_errors, 1u);
	EXPECT_EQ(dev->stats.collisions, 16u);
}

TEST_F(RinglanTest, ReceivedFramesCrossTheRingEndIntact)
{
	// Frames of five pages each go round the 52-page ring several times.
	std::vector<bytes> sent;
	for (int i = 0; i < 40; i++) {
		size_t len = 1000 + (size_t)i * 13;
		sent.push_back(frame_to(MAC, len, (uint8_t)i));
		ASSERT_TRUE(board.receive(sent.back())) << i;
		service();
	}
	ASSERT_EQ(received.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++)
		EXPECT_EQ(received[i], sent[i]) << "frame " << i;
	EXPECT_EQ(dev->stats.rx_packets, sent.size());
	EXPECT_EQ(dev->stats.rx_errors, 0u);
	// A short frame arrives padded; broadcasts count as multicast.
	bytes bc = frame_to((const uint8_t *)"\xff\xff\xff\xff\xff\xff", 42, 9);
	ASSERT_TRUE(board.receive(bc));
	service();
	ASSERT_EQ(received.size(), sent.size() + 1);
	EXPECT_EQ(received.back().size(), 60u);
	EXPECT_EQ(dev->stats.multicast, 1u);
}

TEST_F(RinglanTest, BadHeadersAreDroppedAndCounted)
{
	const uint8_t start = RLB_START_PG + RL_TX_PAGES;
	struct {
		const char *what;
		uint8_t status, next_off;
		uint16_t count;
		bool delivered;
		unsigned long rx_errors, length_errors, fifo_errors;
	} cases[] = {
		{"a next page one further than computed is taken", 0x01, 2, 100, true, 0, 0, 0},
		{"a count below the header's size", 0x01, 1, 3, false, 1, 1, 0},
		{"a count below the minimum frame", 0x01, 1, 63, false, 1, 1, 0},
		{"a count above the maximum frame", 0x01, 7, 1600, false, 1, 1, 0},
		{"a frame the controller flagged", 0x08, 1, 100, false, 1, 0, 1},
		{"a next page far from the count", 0x01, 9, 100, false, 1, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		dev->stats = {};
		received.clear();
		uint8_t here = board.curpag;
		// Fill the data with a valid frame, then overwrite its header.
		bytes f = frame_to(MAC, 96, 7);
		memcpy(board.mem + here * 256 + 4, f.data(), f.size());
		uint8_t next = (uint8_t)(here + c.next_off);
		craft(c.status, next, c.count, next);
		service();
		EXPECT_EQ(received.size(), c.delivered ? 1u : 0u);
		EXPECT_EQ(dev->stats.rx_errors, c.rx_errors);
		EXPECT_EQ(dev->stats.rx_length_errors, c.length_errors);
		EXPECT_EQ(dev->stats.rx_fifo_errors, c.fifo_errors);
		// The walk caught up with the controller either way.
		EXPECT_EQ(ei()->current_page, board.curpag);
		EXPECT_EQ(board.bnry + 1, board.curpag);
		ASSERT_GE(board.curpag, start);
	}
	// A header at the last page whose next page is the stop page: the walk goes on at the
	// ring's start.
	board.curpag = RLB_STOP_PG - 1;
	board.bnry = RLB_STOP_PG - 2;
	ei()->current_page = RLB_STOP_PG - 1;
	received.clear();
	craft(0x01, RLB_STOP_PG, 100, start);
	memcpy(board.mem + (RLB_STOP_PG - 1) * 256 + 4, frame_to(MAC, 96, 7).data(), 96);
	service();
	EXPECT_NE(host_log().find("next frame inconsistency"), std::string::npos);
	EXPECT_EQ(received.size(), 1u);
	EXPECT_EQ(ei()->current_page, start);
	EXPECT_EQ(board.bnry, RLB_STOP_PG - 1);
}

TEST_F(RinglanTest, MulticastFilterAndReceiveModes)
{
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	rtnl_lock();
	ASSERT_EQ(dev_mc_add(dev, group, 6, 0), 0);
	rtnl_unlock();
	int bits = 0;
	for (uint8_t b : board.mult)
		bits += __builtin_popcount(b);
	EXPECT_EQ(bits, 1) << "one address, one bit of the 64";
	EXPECT_EQ(board.rcr, 0x0c);
	ASSERT_TRUE(board.receive(frame_to(group, 80, 1))) << "the hash lets the group in";
	service();
	EXPECT_EQ(received.size(), 1u);
	rtnl_lock();
	ASSERT_EQ(dev_set_promiscuity(dev, 1), 0);
	rtnl_unlock();
	for (uint8_t b : board.mult)
		EXPECT_EQ(b, 0xff);
	EXPECT_EQ(board.rcr, 0x1c);
}

TEST_F(RinglanTest, AStuckStatusEndsTheLoopQuietly)
{
	// A status that reads all ones (a board that is gone) for every pass: twelve passes, then
	// everything is acknowledged, without the message meant for a busy board.
	board.stuck_isr = true;
	host_log_clear();
	size_t before = host_io_log().size();
	EXPECT_EQ(ei_interrupt(9, dev), IRQ_HANDLED);
	board.stuck_isr = false;
	auto log = host_io_log();
	int last_ack = -1;
	for (size_t i = before; i < log.size(); i++)
		if (log[i].write && log[i].port == IOBASE + RL_ISR)
			last_ack = (int)log[i].value;
	EXPECT_EQ(last_ack, RL_ISR_ALL);
	EXPECT_EQ(host_log().find("Too much work"), std::string::npos);
	// Nothing pending: not this board's interrupt.
	board.isr = 0;
	EXPECT_EQ(ei_interrupt(9, dev), IRQ_NONE);
}

TEST_F(RinglanTest, AFullRingOverrunsAndRecovers)
{
	int taken = 0;
	while (board.receive(frame_to(MAC, 1500, (uint8_t)taken)))
		taken++;
	EXPECT_TRUE(board.isr & RL_ISR_OVER);
	service();
	EXPECT_EQ(dev->stats.rx_over_errors, 1u);
	EXPECT_EQ((int)received.size(), taken) << "what the ring held is still delivered";
	ASSERT_TRUE(board.receive(frame_to(MAC, 1500, 0x77)));
	service();
	EXPECT_EQ((int)received.size(), taken + 1);
}

// A card that drops frames quietly once its ring is nearly full, and raises no interrupt
// for them: the frames the ring holds are all read, however many a batch takes, and the card
// receives again.
TEST_F(RinglanTest, AQuietlyFullRingIsEmptiedAndReceivesAgain)
{
	board.quiet_when_full = true;
	int taken = 0;
	while (board.receive(frame_to(MAC, 60, (uint8_t)taken)))
		taken++;
	ASSERT_GT(taken, 2 * 9) << "more frames than two receive batches";
	EXPECT_FALSE(board.isr & RL_ISR_OVER);
	ei_interrupt(9, dev);
	while (local_softirq_pending())
		do_softirq();
	EXPECT_EQ((int)received.size(), taken) << "one interrupt takes all the ring holds";
	EXPECT_FALSE(board.line());
	ASSERT_TRUE(board.receive(frame_to(MAC, 60, 0x77)));
	service();
	EXPECT_EQ((int)received.size(), taken + 1);
	EXPECT_EQ(dev->stats.rx_errors, 0u);
}

// When the loop gives up while frames keep coming, those still in the ring keep their status
// and the line is raised again for them.
TEST_F(RinglanTest, GivingUpWithFramesLeftAsksForAnotherInterrupt)
{
	board.quiet_when_full = true;
	board.arrive_per_status_read = 10;
	host_log_clear();
	ei_interrupt(9, dev);
	board.arrive_per_status_read = 0;
	EXPECT_NE(host_log().find("Too much work"), std::string::npos);
	EXPECT_TRUE(board.line()) << "asked for another interrupt";
	service();
	EXPECT_EQ(board.curpag, board.bnry + 1 == board.pstop ? board.pstart : board.bnry + 1) << "the ring is empty";
}

// A frame the controller stores after the walk has read its page for the last time, but before
// the received status is acknowledged, is still taken: it raises no interrupt of its own.
TEST_F(RinglanTest, AFrameStoredAsTheWalkEndsIsTaken)
{
	ASSERT_TRUE(board.receive(frame_to(MAC, 60, 1)));
	board.arrive_after_page_reads = 2;  // the first read finds the frame, the second the end
	service();
	EXPECT_EQ(received.size(), 2u);
	EXPECT_FALSE(board.line());
}

}  // namespace
