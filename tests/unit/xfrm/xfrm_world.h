// A namespace with empty IPsec databases, made and torn down by the core's own calls.
#pragma once

#include <gtest/gtest.h>

#include <quorv/byteorder.h>
#include <quorv/net_namespace.h>
#include <quorv/string.h>
#include <quorv/xfrm.h>

#include "fake_machine.h"
#include "xfrm_internal.h"

// A key manager that takes every acquire, and the IPv4 temporary selector an acquire state
// gets: what an outside module and the family glue would supply.
inline int acquires;
inline int accept_acquire(xfrm_state *, xfrm_tmpl *, xfrm_policy *, int)
{
	acquires++;
	return 0;
}
inline xfrm_policy *no_compile(sock *, int, u8 *, int, int *dir)
{
	*dir = -EINVAL;
	return nullptr;
}

inline xfrm_mgr accepting_km = {
	.list = {},
	.id = "test",
	.notify = nullptr,
	.acquire = accept_acquire,
	.compile_policy = no_compile,
	.new_mapping = nullptr,
	.notify_policy = nullptr,
	.report = nullptr,
	.migrate = nullptr,
};

// The IPv4 temporary selector: the flow's addresses as host routes, the template's identity.
inline void tempsel4(xfrm_state *x, flowi *fl, xfrm_tmpl *tmpl, xfrm_address_t *daddr, xfrm_address_t *saddr)
{
	x->sel.daddr.a4 = fl->fl4_dst;
	x->sel.saddr.a4 = fl->fl4_src;
	x->sel.prefixlen_d = 32;
	x->sel.prefixlen_s = 32;
	x->sel.family = 2;
	x->id = tmpl->id;
	if (!x->id.daddr.a4)
		x->id.daddr.a4 = daddr->a4;
	x->props.saddr = tmpl->saddr;
	if (!x->props.saddr.a4)
		x->props.saddr.a4 = saddr->a4;
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = 2;
}

inline xfrm_state_afinfo test_afinfo4 = [] {
	xfrm_state_afinfo a{};
	a.family = 2;
	a.proto = 4;
	a.init_tempsel = tempsel4;
	return a;
}();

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

	// Takes a test's key manager off the list if the test put it there.
	static void drop_key_manager(xfrm_mgr *km)
	{
		if (km->list.next) {
			xfrm_unregister_km(km);
			km->list = {};
		}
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
