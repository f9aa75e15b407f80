// The Xen console back end of a paravirtualised domain under the real hvc layer, tty core and
// event channels, against the simulated hypervisor: console text into the shared page's output
// ring (carriage returns added, the daemon signalled, the writer yielding while the ring is
// full), the daemon's input through the ring and the console's event, the terminal's life
// from xen_init to xen_fini and across a resume, the early and the raw console, and rings
// whose indices a daemon broke.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "tty_world.h"
#include "xensim.h"

#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/hvc_console.h>
#include <quorv/kdev_t.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>
#include <quorv/workqueue.h>
#include <quorv/xen/events.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

alignas(4096) xencons_interface ring;
std::string drained;
// Outstanding output bytes each time the guest yielded.
std::vector<u32> outstanding_at_yield;

void drain(void)
{
	outstanding_at_yield.push_back(ring.out_prod - ring.out_cons);
	while (ring.out_cons != ring.out_prod)
		drained += ring.out[ring.out_cons++ & (sizeof(ring.out) - 1)];
}

// The daemon's side of the input ring: text at in_prod, then the console's event.
void daemon_types(const std::string &text)
{
	for (char c : text)
		ring.in[ring.in_prod++ & (sizeof(ring.in) - 1)] = c;
	local_irq_disable();
	xensim::raise(xen_start_info->console.evtchn);
	xen_evtchn_do_upcall(nullptr);
	local_irq_enable();
}

// A paravirtualised domain whose console page is the ring above, with its port to the daemon
// and the event channels over the simulator's shared-info page; the tty core for its lines.
class xen_console : public recorded_line_test {
protected:
	start_info info{};

	void SetUp() override
	{
		memset(&ring, 0, sizeof(ring));
		drained.clear();
		outstanding_at_yield.clear();
		// Xen translates this domain's frames: the console page's frame is its own.
		xen_features[XENFEAT_auto_translated_physmap] = 1;
		info.console.mfn = __pa(&ring) >> PAGE_SHIFT;
		info.console.evtchn = xensim::open_port(xensim::port_kind::interdomain);
		xen_start_info = &info;
		xen_domain_type = XEN_PV_DOMAIN;
		HYPERVISOR_shared_info = xensim::shared();
		per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
		xen_init_IRQ();
		// As at boot, where the timer's event is bound first: the console's interrupt is not 0,
		// which to the hvc layer means a polled terminal.
		ASSERT_GE(bind_evtchn_to_irq(xensim::open_port(xensim::port_kind::interdomain)), 0);

		ASSERT_NO_FATAL_FAILURE(start_recorded_tty());
	}
	void TearDown() override
	{
		close_line();
		xen_fini();
		flush_scheduled_work();
		hvc_exit();
		stop_recorded_tty();
		per_cpu(xen_vcpu, 0) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
		xen_domain_type = XEN_NATIVE;
		xen_start_info = nullptr;
		xen_features[XENFEAT_auto_translated_physmap] = 0;
	}
	void open_line(unsigned index = 0) { open_recorded_line(MKDEV(HVC_MAJOR, index)); }
	hvc_struct *line_hvc() const { return (hvc_struct *)line->tty()->driver_data; }
	static console slot0_console()
	{
		console c = hvc_con_driver;
		c.index = 0;
		return c;
	}
};

TEST_F(xen_console, ConsoleTextFillsTheOutputRingAndWaitsForTheDaemon)
{
	xensim::sim().on_yield = drain;
	ASSERT_EQ(xen_cons_init(), 0);

	console con = slot0_console();
	con.write(&con, "ab\ncd", 5);
	EXPECT_EQ(std::string(ring.out, ring.out_prod), "ab\r\ncd");
	ASSERT_FALSE(xensim::sim().sends.empty());
	EXPECT_EQ(xensim::sim().sends.back(), info.console.evtchn);
	drain();
	outstanding_at_yield.clear();

	// Longer than the ring: the writer yields only with 2048 bytes outstanding, and the text
	// wraps round the ring in order.
	std::string longer;
	for (int i = 0; i < 5000; i++)
		longer += (char)('a' + i % 26);
	xensim::sim().sends.clear();
	ASSERT_EQ(write_console(0, longer.data(), (int)longer.size()), (int)longer.size());
	drain();
	EXPECT_EQ(drained, "ab\r\ncd" + longer);
	ASSERT_EQ(outstanding_at_yield.size(), 3u);  // two yields, then the drain above
	EXPECT_EQ(outstanding_at_yield[0], sizeof(ring.out));
	EXPECT_EQ(outstanding_at_yield[1], sizeof(ring.out));
	// Every part placed in the ring was signalled.
	EXPECT_EQ(xensim::sim().sends, (std::vector<uint32_t>(3, info.console.evtchn)));
}

// The terminal xen_init makes takes console slot 0's line and the console's event as its
// interrupt: the daemon's input, wrapping round the input ring, reaches the open line.
TEST_F(xen_console, InputComesThroughTheRingOnTheConsolesEvent)
{
	ASSERT_EQ(xen_cons_init(), 0);
	ASSERT_EQ(xen_init(), 0);
	open_line();
	hvc_struct *hp = line_hvc();
	EXPECT_EQ(hp->vtermno, 0x58656eu);
	EXPECT_EQ(hp->outbuf_size, 256);
	EXPECT_EQ(hp->irq_requested, 1);
	EXPECT_EQ(hp->data, bind_evtchn_to_irq(info.console.evtchn));

	ring.in_cons = ring.in_prod = sizeof(ring.in) - 4;
	xensim::sim().sends.clear();
	daemon_types("across the end\n");
	EXPECT_EQ(received(), "across the end\n");
	EXPECT_EQ(ring.in_cons, ring.in_prod);
	ASSERT_FALSE(xensim::sim().sends.empty());
	EXPECT_EQ(xensim::sim().sends.back(), info.console.evtchn);

	// The line's own output goes into the output ring.
	const unsigned char text[] = "typed\n";
	EXPECT_EQ(line->tty()->ops->write(line->tty(), text, 6), 6);
	EXPECT_EQ(std::string(ring.out, ring.out_prod), "typed\n");

	// The terminal goes: the open line is hung up and input no longer reaches it.
	xen_fini();
	flush_scheduled_work();
	EXPECT_TRUE(tty_hung_up_p(&line->filp) || test_bit(TTY_HUPPED, &line->tty()->flags));
	delivered.clear();
	daemon_types("late\n");
	EXPECT_EQ(received(), "");
}

// After a resume the new domain's console port (the start information was rewritten) is
// bound to the interrupt the terminal already holds.
TEST_F(xen_console, AResumeRebindsTheConsolesNewPortToItsInterrupt)
{
	ASSERT_EQ(xen_cons_init(), 0);
	ASSERT_EQ(xen_init(), 0);
	open_line();
	const int irq = line_hvc()->data;

	xen_irq_resume();
	info.console.evtchn = xensim::open_port(xensim::port_kind::interdomain);
	xen_console_resume();
	EXPECT_EQ(bind_evtchn_to_irq(info.console.evtchn), irq);
	daemon_types("after resume\n");
	EXPECT_EQ(received(), "after resume\n");
}

// No terminal outside a paravirtualised domain or without a console port; a port that cannot
// be bound leaves the terminal polled (interrupt 0).
TEST_F(xen_console, TheTerminalNeedsAParavirtualisedDomainAndIsPolledWithoutAnInterrupt)
{
	struct {
		xen_domain_kind type;
		uint32_t evtchn;
		int result;
	} cases[] = {
		{XEN_NATIVE, info.console.evtchn, -ENODEV},
		{XEN_HVM_DOMAIN, info.console.evtchn, -ENODEV},
		{XEN_PV_DOMAIN, 0, -ENODEV},
	};
	const uint32_t port = info.console.evtchn;
	for (auto &c : cases) {
		xen_domain_type = c.type;
		info.console.evtchn = c.evtchn;
		EXPECT_EQ(xen_init(), c.result) << c.type << " " << c.evtchn;
	}
	xen_domain_type = XEN_PV_DOMAIN;
	info.console.evtchn = port;

	info.console.evtchn = NR_EVENT_CHANNELS + 1;
	ASSERT_EQ(xen_cons_init(), 0);
	ASSERT_EQ(xen_init(), 0);
	open_line();
	EXPECT_EQ(line_hvc()->data, 0);
	EXPECT_EQ(line_hvc()->irq_requested, 0);
	for (char c : std::string("polled\n"))
		ring.in[ring.in_prod++ & (sizeof(ring.in) - 1)] = c;
	hvc_poll(line_hvc());
	EXPECT_EQ(received(), "polled\n");
}

// The start information names the console page by machine frame: the domain's own frame when
// Xen translates its frames, else the one the machine-to-physical table gives.
TEST_F(xen_console, TheConsolePageIsFoundByItsMachineFrame)
{
	for (bool translated : {true, false}) {
		memset(&ring, 0, sizeof(ring));
		xen_features[XENFEAT_auto_translated_physmap] = translated;
		info.console.mfn = translated ? __pa(&ring) >> PAGE_SHIFT : xensim::machine_frame(&ring);
		if (!translated) {
			EXPECT_NE(info.console.mfn, __pa(&ring) >> PAGE_SHIFT);  // only the table leads there
		}
		EXPECT_EQ(xencons(), &ring) << translated;
		write_console(0, "found", 5);
		EXPECT_EQ(std::string(ring.out, ring.out_prod), "found") << translated;
	}
}

TEST_F(xen_console, EarlyConsoleWritesTheHypervisorConsoleThenTheRingWithCrLf)
{
	xenboot_console.write(&xenboot_console, "one\ntwo\n\nthree", 14);
	EXPECT_EQ(xensim::sim().console, "one\ntwo\n\nthree");
	EXPECT_EQ(std::string(ring.out, ring.out_prod), "(early) one\r\ntwo\r\n\r\nthree");
	EXPECT_STREQ(xenboot_console.name, "xenboot");
	EXPECT_EQ(xenboot_console.index, 0);
	EXPECT_EQ(xenboot_console.flags, CON_REPLAY | CON_EARLY | CON_ANYTIME);

	// Outside a paravirtualised domain there is no ring to write to.
	xen_domain_type = XEN_NATIVE;
	memset(&ring, 0, sizeof(ring));
	xenboot_console.write(&xenboot_console, "x\n", 2);
	EXPECT_EQ(ring.out_prod, 0u);
}

// The raw write hands the hypervisor's console what it has not taken yet, until all is taken
// or the call fails; the formatted form is cut at its 512-byte buffer.
TEST_F(xen_console, RawWritesGoToTheHypervisorsConsoleUntilTakenOrRefused)
{
	struct {
		long take;
		const char *written;
		size_t calls;
	} cases[] = {
		{0, "raw text\n", 1},
		{4, "raw text\n", 3},
		{-ENOSYS, "", 1},
	};
	for (auto &c : cases) {
		xensim::sim().console.clear();
		xensim::sim().calls.clear();
		xensim::sim().cfg.console_take = c.take;
		xen_raw_console_write("raw text\n");
		EXPECT_EQ(xensim::sim().console, c.written) << c.take;
		EXPECT_EQ(xensim::sim().calls.size(), c.calls) << c.take;
	}
	xensim::sim().cfg.console_take = 0;
	xensim::sim().console.clear();
	xen_raw_printk("%d %s\n", 42, "formatted");
	EXPECT_EQ(xensim::sim().console, "42 formatted\n");
	xensim::sim().console.clear();
	xen_raw_printk("%s", std::string(600, 'x').c_str());
	EXPECT_EQ(xensim::sim().console, std::string(511, 'x'));
}

// A daemon whose indices claim more than the ring holds has broken the channel: the guest's own
// index is set to match, the error logged, and the channel goes on from an empty ring.
TEST_F(xen_console, BrokenRingIndicesResetTheChannelWithAnError)
{
	// Output: the consumer ran past the producer.
	ring.out_prod = 10;
	ring.out_cons = 10 + sizeof(ring.out) + 1;
	EXPECT_EQ(write_console(0, "kept", 4), 4);
	EXPECT_EQ(ring.out_prod, ring.out_cons + 4);
	EXPECT_EQ(std::string(ring.out + (ring.out_cons & (sizeof(ring.out) - 1)), 4), "kept");
	EXPECT_NE(host_log().find("xencons: output ring indices broken"), std::string::npos);

	// Input: the producer claims more than the ring holds.
	host_log_clear();
	ring.in_cons = 5;
	ring.in_prod = 5 + sizeof(ring.in) + 100;
	char buf[16];
	EXPECT_EQ(read_console(0, buf, sizeof(buf)), 0);
	EXPECT_EQ(ring.in_cons, ring.in_prod);
	EXPECT_NE(host_log().find("xencons: input ring indices broken"), std::string::npos);
	ring.in[ring.in_prod++ & (sizeof(ring.in) - 1)] = 'k';
	EXPECT_EQ(read_console(0, buf, sizeof(buf)), 1);
	EXPECT_EQ(buf[0], 'k');
}

}  // namespace
