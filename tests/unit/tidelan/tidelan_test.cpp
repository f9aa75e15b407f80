// tidelan on a model of its board: the PROM check and the busy ports at probe, the chip's
// start through the shared page, the receive ring (frames passed in place or copied, counts
// beyond a buffer dropped), transmission through the command slots, the multicast list's
// limit and the transmit timeout's two answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chip_model.h"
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
#include <quorv/irq.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/tidelan.h>
#include <quorv/ve.h>

namespace {

using bytes = std::vector<uint8_t>;
std::vector<sk_buff *> received;
int record_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	received.push_back(skb);
	return NET_RX_SUCCESS;
}
packet_type tap = {.type = htons(ETH_P_ALL), .dev = nullptr, .func = record_rcv};

bytes frame(size_t len, uint8_t fill)
{
	bytes f(len, fill);
	memcpy(f.data(), "\x00\x00\x49\x12\x34\x56\x02\x00\x00\x00\x00\x01\x08\x00", 14);
	return f;
}

class TidelanTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		ASSERT_TRUE(net_board_core_start());
		// The board's line, on a controller that does nothing.
		set_irq_chip_and_handler(TIDELAN_IRQ, &dummy_irq_chip, handle_simple_irq);
		chip.attach();
		tidelan_probes = 0;
		tidelan_debug = 6;
		received.clear();
		dev_add_pack(&tap);
	}
	void TearDown() override
	{
		dev_remove_pack(&tap);
		for (sk_buff *skb : received)
			kfree_skb(skb);
		received.clear();
		if (dev) {
			if (dev->flags & IFF_UP) {
				rtnl_lock();
				dev_close(dev);
				rtnl_unlock();
			}
			tidelan_remove(dev);
		}
		host_io_reset();
	}
	void probe_and_open()
	{
		net_device *d = itidelan_probe(-1);
		ASSERT_FALSE(IS_ERR(d)) << PTR_ERR(d);
		dev = d;
		rtnl_lock();
		ASSERT_EQ(dev_open(dev), 0) << host_log();
		rtnl_unlock();
		service();
		lp = tidelan_priv(dev);
	}
	void service()
	{
		for (int i = 0; i < 10 && chip.line(); i++)
			tidelan_interrupt(10, dev);
		while (local_softirq_pending())
			do_softirq();
	}
	int xmit(size_t len)
	{
		sk_buff *skb = dev_alloc_skb(1600);
		bytes f = frame(len, 0x33);
		memcpy(skb_put(skb, (unsigned int)len), f.data(), len);
		return tidelan_start_xmit(skb, dev);
	}
	chip_model chip;
	net_device *dev = nullptr;
	tidelan_private *lp = nullptr;
};

TEST_F(TidelanTest, ThePromDecidesWhetherTheBoardIsThere)
{
	struct {
		uint8_t prom[8];
		int result;
	} cases[] = {
		{{0x00, 0x00, 0x49, 0x40, 0x40, 0x37, 0x00, 0x00}, 0},        // sums to 0x100
		{{0x00, 0x00, 0x48, 0x40, 0x40, 0x38, 0x00, 0x00}, -ENODEV},  // sums to 0x100, wrong maker
		{{0x00, 0x00, 0x49, 0x40, 0x40, 0x38, 0x00, 0x00}, -ENODEV},  // sums to 0x101
	};
	for (auto &c : cases) {
		memcpy(chip.prom, c.prom, 8);
		tidelan_probes = 0;
		net_device *d = itidelan_probe(-1);
		if (c.result) {
			EXPECT_EQ(PTR_ERR(d), c.result);
			// Nothing kept: the ports are free again.
			EXPECT_NE(request_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT, "check"), nullptr);
			release_region(TIDELAN_IOADDR, TIDELAN_IO_EXTENT);
			continue;
		}
		ASSERT_FALSE(IS_ERR(d));
		EXPECT_EQ(memcmp(d->dev_addr, c.prom, 6), 0);
		EXPECT_EQ(d->irq, (unsigned)TIDELAN_IRQ);
		EXPECT_EQ(d->watchdog_timeo, 5);
		EXPECT_EQ(tidelan_priv(d)->scb.cmd, TL_EMPTY);
		EXPECT_EQ(PTR_ERR(itidelan_probe(-1)), -ENODEV) << "once per module life";
		tidelan_remove(d);
	}
	// Another driver holds the ports.
	tidelan_probes = 0;
	ASSERT_NE(request_region(TIDELAN_IOADDR + 4, 1, "other"), nullptr);
	host_log_clear();
	EXPECT_EQ(PTR_ERR(itidelan_probe(-1)), -EBUSY);
	EXPECT_NE(host_log().find("tidelan: IO address 0x0300 in use"), std::string::npos);
	release_region(TIDELAN_IOADDR + 4, 1);
}

TEST_F(TidelanTest, OpenStartsTheChipThroughTheSharedPage)
{
	tidelan_debug = 6 | 0x20;
	host_log_clear();
	probe_and_open();
	EXPECT_EQ(lp->iscp.stat, 0u) << "the chip read its pointers";
	EXPECT_EQ(lp->scp.sysbus, 0x00440000u);
	EXPECT_EQ(memcmp(lp->cf_cmd.tidelan_config, "\x8E\xC8\x80\x2E\x00\x60\x00\xF2\x00\x00\x40\xFF\x00\x7F", 14), 0);
	EXPECT_EQ(memcmp(lp->sa_cmd.eth_addr, dev->dev_addr, 6), 0);
	EXPECT_TRUE(chip.ru_running);
	EXPECT_EQ(chip.commands, (std::vector<int>{CmdConfigure, CmdSASetup, CmdTDR}));
	EXPECT_EQ(lp->cmd_head, nullptr) << "every command completed";
	EXPECT_NE(host_log().find(": link ok."), std::string::npos);
}

TEST_F(TidelanTest, AChipThatNeverAnswersFailsTheOpen)
{
	net_device *d = itidelan_probe(-1);
	ASSERT_FALSE(IS_ERR(d));
	dev = d;
	chip.stuck = true;
	host_log_clear();
	rtnl_lock();
	EXPECT_EQ(dev_open(dev), -EAGAIN);
	rtnl_unlock();
	EXPECT_NE(host_log().find("initialization timed out"), std::string::npos);
	EXPECT_NE(host_log().find("Failed to initialise tidelan"), std::string::npos);
	for (tidelan_rbd &rbd : tidelan_priv(dev)->rbds)
		EXPECT_EQ(rbd.skb, nullptr) << "no buffer kept";
}

TEST_F(TidelanTest, ReceivedFramesArePassedInPlaceOrCopied)
{
	probe_and_open();
	struct {
		size_t len;
		bool in_place;
	} cases[] = {{101, true}, {100, false}, {60, false}, {1514, true}};
	for (auto &c : cases) {
		received.clear();
		tidelan_rbd *rbd = lp->rbd_head;
		sk_buff *old = rbd->skb;
		bytes f = frame(c.len, (uint8_t)c.len);
		ASSERT_TRUE(chip.receive(f));
		service();
		ASSERT_EQ(received.size(), 1u) << c.len;
		sk_buff *got = received[0];
		EXPECT_EQ(got == old, c.in_place) << c.len;
		EXPECT_EQ(rbd->skb != old, c.in_place) << "a new buffer for the descriptor: " << c.len;
		EXPECT_EQ(got->len + ETH_HLEN, c.len);
		EXPECT_EQ(memcmp(got->data - ETH_HLEN, f.data(), c.len), 0);
	}
	EXPECT_EQ(dev->stats.rx_packets, std::size(cases));
}

TEST_F(TidelanTest, BadCountsAndStatusesAreDroppedAndCounted)
{
	probe_and_open();
	struct {
		uint16_t status;
		int count;
		unsigned long errors, length, crc;
	} cases[] = {
		{0xa000, 0x3fff, 1, 1, 0},  // beyond the 1536-byte buffer
		{0xa000, 1537, 1, 1, 0},
		{0x8800, -1, 1, 0, 1},      // CRC error
		{0x9000, -1, 1, 1, 0},      // too short
	};
	for (auto &c : cases) {
		dev->stats = {};
		received.clear();
		ASSERT_TRUE(chip.receive(frame(200, 1), c.status, c.count));
		service();
		EXPECT_TRUE(received.empty()) << c.count;
		EXPECT_EQ(dev->stats.rx_errors, c.errors);
		EXPECT_EQ(dev->stats.rx_length_errors, c.length);
		EXPECT_EQ(dev->stats.rx_crc_errors, c.crc);
	}
	// The ring goes on: a good frame after them is delivered.
	ASSERT_TRUE(chip.receive(frame(300, 2)));
	service();
	EXPECT_EQ(received.size(), 1u);
}

TEST_F(TidelanTest, FramesGoOutThroughTheSlots)
{
	probe_and_open();
	ASSERT_EQ(xmit(42), NETDEV_TX_OK);
	service();
	ASSERT_EQ(chip.sent.size(), 1u);
	EXPECT_EQ(chip.sent[0].size(), 60u) << "padded";
	EXPECT_EQ(dev->stats.tx_packets, 1u);
	// The next slot still holds a command: the frame is dropped and counted.
	lp->tx_cmds[lp->next_tx_cmd].cmd.command = CmdTx;
	host_log_clear();
	EXPECT_EQ(xmit(100), NETDEV_TX_OK);
	EXPECT_EQ(dev->stats.tx_dropped, 1u);
	EXPECT_NE(host_log().find("xmit ring full, dropping packet."), std::string::npos);
	lp->tx_cmds[lp->next_tx_cmd].cmd.command = 0;
}

TEST_F(TidelanTest, TheMulticastListHoldsSixtyFourAddresses)
{
	probe_and_open();
	rtnl_lock();
	for (int i = 0; i < 65; i++) {
		uint8_t a[6] = {0x01, 0x00, 0x5e, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
		ASSERT_EQ(dev_mc_add(dev, a, 6, 0), 0);
		service();  // the chip's interrupt frees the list's block for the next change
	}
	host_log_clear();
	dev_set_rx_mode(dev);
	rtnl_unlock();
	service();
	EXPECT_NE(host_log().find("Only 64 multicast addresses supported"), std::string::npos);
	EXPECT_EQ(lp->mc_cmd.mc_cnt, 384);
}

TEST_F(TidelanTest, ATimeoutResetsOrKicks)
{
	probe_and_open();
	lp->last_restart = dev->stats.tx_packets;
	host_log_clear();
	tidelan_tx_timeout(dev);
	service();
	EXPECT_NE(host_log().find("Resetting board."), std::string::npos);
	EXPECT_TRUE(chip.ru_running) << "started again";
	ASSERT_EQ(xmit(100), NETDEV_TX_OK);
	service();
	host_log_clear();
	tidelan_tx_timeout(dev);
	EXPECT_NE(host_log().find("Kicking board."), std::string::npos);
	EXPECT_EQ(lp->last_restart, dev->stats.tx_packets);
}

}  // namespace
