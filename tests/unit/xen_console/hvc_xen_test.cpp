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

TEST(xen_console, ConsoleTextFillsTheOutputRingAndWaitsForTheDaemon)
{
	memset(&ring, 0, sizeof(ring));
	drained.clear();
	start_info info = {};
	// Xen translates this domain's frames: the console page's frame is its own.
	xen_features[XENFEAT_auto_translated_physmap] = 1;
	info.console.mfn = __pa(&ring) >> PAGE_SHIFT;
	info.console.evtchn = xensim::open_port(xensim::port_kind::interdomain);
	xen_start_info = &info;
	xen_domain_type = XEN_PV_DOMAIN;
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

}  // namespace
