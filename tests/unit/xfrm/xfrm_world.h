// A namespace with empty IPsec databases, made and torn down by the core's own calls.
#pragma once

#include <gtest/gtest.h>

#include <quorv/byteorder.h>
#include <quorv/net_namespace.h>
#include <quorv/string.h>
#include <quorv/xfrm.h>

#include "fake_machine.h"
#include "xfrm_internal.h"

class XfrmWorld : public ::testing::Test {
protected:
	net ns{};

	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		ASSERT_EQ(xfrm_state_init(&ns), 0);
		ASSERT_EQ(xfrm_policy_net_init(&ns), 0);
		ns.xfrm.sysctl_acq_expires = 30;
		ns.xfrm.sysctl_larval_drop = 1;
	}

	void TearDown() override
	{
		xfrm_policy_net_fini(&ns);
		xfrm_state_fini(&ns);
	}

	static xfrm_address_t v4(u32 host_order)
	{
		xfrm_address_t a{};
		a.a4 = htonl(host_order);
		return a;
	}

	static xfrm_selector host_pair(u32 d, u32 s)
	{
		xfrm_selector sel{};
		sel.daddr = v4(d);
		sel.saddr = v4(s);
		sel.family = 2;
		sel.prefixlen_d = 32;
		sel.prefixlen_s = 32;
		return sel;
	}
};
