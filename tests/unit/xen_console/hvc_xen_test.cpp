// Console output of a paravirtualised domain through the Xen back end: carriage returns added by
// the hvc layer, every byte in the shared page's output ring in order, the daemon signalled, and
// a write longer than the ring finished while the guest yields to the daemon.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/page_types.h>
#include <quorv/console.h>
#include <quorv/hvc_console.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

alignas(4096) xencons_interface ring;
std::string drained;

void drain(void)
{
	while (ring.out_cons != ring.out_prod)
		drained += ring.out[ring.out_cons++ & (sizeof(ring.out) - 1)];
}

// A paravirtualised domain whose console page is the ring above, with its port to the daemon.
void start_domain(start_info &info)
{
	memset(&ring, 0, sizeof(ring));
	// Xen translates this domain's frames: the console page's frame is its own.
	xen_features[XENFEAT_auto_translated_physmap] = 1;
	info.console.mfn = __pa(&ring) >> PAGE_SHIFT;
	info.console.evtchn = xensim::open_port(xensim::port_kind::interdomain);
	xen_start_info = &info;
	xen_domain_type = XEN_PV_DOMAIN;
}

TEST(xen_console, ConsoleTextFillsTheOutputRingAndWaitsForTheDaemon)
{
	drained.clear();
	start_info info = {};
	start_domain(info);
	xensim::sim().on_yield = drain;
	ASSERT_EQ(xen_cons_init(), 0);

	console probe = hvc_con_driver;
	probe.index = 0;
	probe.write(&probe, "ab\ncd", 5);
	EXPECT_EQ(std::string(ring.out, ring.out_prod), "ab\r\ncd");
	EXPECT_FALSE(xensim::sim().sends.empty());
	EXPECT_EQ(xensim::sim().sends.back(), info.console.evtchn);
	drain();

	std::string longer;
	for (int i = 0; i < 3000; i++)
		longer += (char)('a' + i % 26);
	probe.write(&probe, longer.data(), (unsigned)longer.size());
	drain();
	EXPECT_EQ(drained, "ab\r\ncd" + longer);

	xen_domain_type = XEN_NATIVE;
	xen_start_info = nullptr;
	xen_features[XENFEAT_auto_translated_physmap] = 0;
}

TEST(xen_console, EarlyConsoleWritesTheHypervisorConsoleThenTheRingWithCrLf)
{
	start_info info = {};
	start_domain(info);

	xenboot_console.write(&xenboot_console, "one\ntwo\n\nthree", 14);
	EXPECT_EQ(xensim::sim().console, "one\ntwo\n\nthree");
	EXPECT_EQ(std::string(ring.out, ring.out_prod), "(early) one\r\ntwo\r\n\r\nthree");
	EXPECT_STREQ(xenboot_console.name, "xenboot");
	EXPECT_EQ(xenboot_console.index, 0);

	// Outside a paravirtualised domain there is no ring to write to.
	xen_domain_type = XEN_NATIVE;
	memset(&ring, 0, sizeof(ring));
	xenboot_console.write(&xenboot_console, "x\n", 2);
	EXPECT_EQ(ring.out_prod, 0u);
	xen_start_info = nullptr;
	xen_features[XENFEAT_auto_translated_physmap] = 0;
}

// A daemon whose consumer index runs ahead of the producer's breaks the ring: the text is
// dropped, the guest neither stops nor waits for ever.
TEST(xen_console, BrokenRingIndicesDropTheTextInsteadOfStopping)
{
	start_info info = {};
	start_domain(info);
	ring.out_prod = 10;
	ring.out_cons = 10 + sizeof(ring.out) + 1;
	EXPECT_EQ(xencons_write(0, "lost", 4), 4);
	EXPECT_EQ(ring.out_prod, 10u);
	xen_domain_type = XEN_NATIVE;
	xen_start_info = nullptr;
	xen_features[XENFEAT_auto_translated_physmap] = 0;
}

}  // namespace
