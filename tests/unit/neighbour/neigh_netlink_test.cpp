// Neighbour requests over a routing netlink socket through the socket calls: adding, updating,
// deleting and listing entries of the test table, proxy entries, and the group's notices.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "parked_work_host.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/syscalls.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "neigh_world.h"

namespace {

constexpr u16 NDA_DST = 1, NDA_LLADDR = 2;

// The fixed part of a neighbour request or notice, laid out by hand. It starts at byte 16, right
// after the netlink header, and the attributes follow at byte 28.
struct ndmsg_wire {
	u8 family, pad1;
	u16 pad2;
	s32 ifindex;
	u16 state;
	u8 flags, type;
};
// The tests read attributes and states at fixed offsets, so padding here would shift each of them.
static_assert(sizeof(ndmsg_wire) == 12);

// Builds one request: header, fixed part, then the attributes. A null dst or lladdr leaves its
// attribute out, which is how a test asks for an incomplete request. With both present the message
// is 16 + 12 + 8 + 12 = 48 bytes.
std::vector<unsigned char> neigh_request(u16 type, u16 flags, const ndmsg_wire &ndm, const u32 *dst,
					 const u8 *lladdr)
{
	std::vector<unsigned char> m(16 + sizeof(ndm));
	memcpy(m.data() + 16, &ndm, sizeof(ndm));
	auto attr = [&m](u16 t, const void *data, u16 len) {
		// An offset, not a pointer, because the resize may move the buffer.
		size_t at = m.size();
		m.resize(at + NLA_ALIGN(4 + len));
		// The length counts the 4-byte attribute header and the data but not the padding: a 6-byte
		// link address says 10 and takes up 12.
		u16 hdr[2] = {(u16)(4 + len), t};
		memcpy(m.data() + at, hdr, 4);
		memcpy(m.data() + at + 4, data, len);
	};
	if (dst)
		attr(NDA_DST, dst, 4);
	if (lladdr)
		attr(NDA_LLADDR, lladdr, 6);
	// The header is written last, once the total length is known. NLM_F_ACK asks for an answer on
	// success too; without it ask() would find nothing to read after a request that worked.
	nlmsghdr h = {(u32)m.size(), type, (u16)(flags | NLM_F_REQUEST | NLM_F_ACK), 1, 0};
	memcpy(m.data(), &h, sizeof(h));
	return m;
}

class NeighNetlinkTest : public NeighWorld {
protected:
	void SetUp() override
	{
		NeighWorld::SetUp();
		fd = user_socket(0 /* routing */);
	}
	void TearDown() override
	{
		sys_close(fd);
		NeighWorld::TearDown();
	}
	// Sends one request and returns the error of its acknowledgement.
	int ask(u16 type, u16 flags, u32 key, const u8 *lladdr, u16 state = NUD_PERMANENT,
		u8 ndm_flags = 0, bool with_dev = true)
	{
		// Without a device the request carries index 0, which the proxy test uses for an entry
		// bound to no device.
		ndmsg_wire ndm = {4, 0, 0, with_dev ? dev->ifindex : 0, state, ndm_flags, 0};
		EXPECT_GT(send_to_kernel(fd, neigh_request(type, flags, ndm, &key, lladdr)), 0);
		std::vector<unsigned char> reply = receive(fd);
		EXPECT_GE(reply.size(), 20u);
		// 20 bytes are the header and the error code. The value 1 is neither success nor a
		// negative errno, so a short reply also fails the caller's comparison.
		if (reply.size() < 20)
			return 1;
		nlmsghdr h;
		memcpy(&h, reply.data(), sizeof(h));
		EXPECT_EQ(h.nlmsg_type, NLMSG_ERROR);
		int err;
		// The error code comes straight after the 16-byte header; 0 is a plain acknowledgement.
		memcpy(&err, reply.data() + 16, 4);
		return err;
	}
	// Looks the key up on the test device and gives the reference back before returning. The
	// pointer is therefore good only while the table keeps the entry, and the caller must not
	// release it again.
	neighbour *find(u32 key)
	{
		neighbour *n = neigh_lookup(&tbl, &key, dev);
		if (n)
			neigh_release(n);  // the table still holds it
		return n;
	}
	int fd;
};

TEST_F(NeighNetlinkTest, CreatingNeedsTheCreateFlagAndAnUpdateWithoutReplaceKeepsTheAddress)
{
	EXPECT_EQ(ask(RTM_NEWNEIGH, 0, 0x0a000001, mac_a), -ENOENT);
	EXPECT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a000001, mac_a, NUD_REACHABLE), 0);
	neighbour *n = find(0x0a000001);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	EXPECT_EQ(memcmp(n->ha, mac_a, 6), 0);

	// Without NLM_F_REPLACE the request is acknowledged with 0, yet the entry keeps mac_a; only
	// the comparison of the address shows that nothing was written.
	EXPECT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a000001, mac_b, NUD_REACHABLE), 0);
	EXPECT_EQ(memcmp(n->ha, mac_a, 6), 0);
	// NLM_F_EXCL turns the same situation into an error.
	EXPECT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_EXCL, 0x0a000001, mac_b), -EEXIST);
	EXPECT_EQ(ask(RTM_NEWNEIGH, NLM_F_REPLACE, 0x0a000001, mac_b, NUD_REACHABLE), 0);
	EXPECT_EQ(memcmp(n->ha, mac_b, 6), 0);
}

TEST_F(NeighNetlinkTest, RequestsWithoutWhatTheyNeedAreRefused)
{
	ndmsg_wire ndm = {4, 0, 0, dev->ifindex, NUD_PERMANENT, 0, 0};
	struct {
		ndmsg_wire ndm;
		bool dst;
		int error;
	} cases[] = {
		{ndm, false, -EINVAL},                                     // no address
		{{4, 0, 0, 9999, NUD_PERMANENT, 0, 0}, true, -ENODEV},     // no such device
		{{33, 0, 0, dev->ifindex, NUD_PERMANENT, 0, 0}, true, -EAFNOSUPPORT},
		{{4, 0, 0, 0, NUD_PERMANENT, 0, 0}, true, -EINVAL},        // entries need a device
	};
	u32 key = 0x0a000002;
	for (auto &c : cases) {
		// The link address is sent in each case, so a missing destination is the only attribute
		// that can be at fault.
		EXPECT_GT(send_to_kernel(fd, neigh_request(RTM_NEWNEIGH, NLM_F_CREATE, c.ndm, c.dst ? &key : nullptr, mac_a)), 0);
		std::vector<unsigned char> reply = receive(fd);
		ASSERT_GE(reply.size(), 20u);
		int err;
		memcpy(&err, reply.data() + 16, 4);
		EXPECT_EQ(err, c.error);
	}
}

TEST_F(NeighNetlinkTest, DeletingAPermanentEntryLeavesItFailed)
{
	ASSERT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a000003, mac_a, NUD_PERMANENT), 0);
	EXPECT_EQ(ask(RTM_DELNEIGH, 0, 0x0a000003, nullptr), 0);
	// The deleted entry can still be looked up: deletion moves it to NUD_FAILED and leaves it in
	// the table. A key that was never added gives -ENOENT instead.
	neighbour *n = find(0x0a000003);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_FAILED);
	EXPECT_EQ(ask(RTM_DELNEIGH, 0, 0x0a000004, nullptr), -ENOENT);
}

TEST_F(NeighNetlinkTest, TheUseFlagStartsResolutionAndIgnoresTheState)
{
	// The request names NUD_PERMANENT but no link address. With NTF_USE the entry ends up in
	// NUD_INCOMPLETE with its state timer running.
	ASSERT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a000005, nullptr, NUD_PERMANENT, NTF_USE), 0);
	neighbour *n = find(0x0a000005);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	EXPECT_TRUE(timer_pending(&n->timer));
}

TEST_F(NeighNetlinkTest, AProxyEntryWithoutDeviceIsAddedAndRemovedAsSuch)
{
	// Unlike an ordinary entry, a proxy entry is added here without NLM_F_CREATE.
	ASSERT_EQ(ask(RTM_NEWNEIGH, 0, 0x0a000006, nullptr, 0, NTF_PROXY, false), 0);
	u32 key = 0x0a000006;
	// The final 0 looks without creating. Asking for dev finds the entry that has no device, since
	// that one answers for any device.
	pneigh_entry *pn = pneigh_lookup(&tbl, &init_net, &key, dev, 0);
	ASSERT_NE(pn, nullptr);
	EXPECT_EQ(pn->dev, nullptr);
	EXPECT_EQ(pn->flags, NTF_PROXY);
	// Deletion is stricter than lookup: naming a device does not match the entry without one, so
	// the same request has to be repeated with index 0.
	EXPECT_EQ(ask(RTM_DELNEIGH, 0, 0x0a000006, nullptr, 0, NTF_PROXY, true), -ENOENT);
	EXPECT_EQ(ask(RTM_DELNEIGH, 0, 0x0a000006, nullptr, 0, NTF_PROXY, false), 0);
	EXPECT_EQ(pneigh_lookup(&tbl, &init_net, &key, dev, 0), nullptr);
}

// A dump split over several reads lists every entry once.
TEST_F(NeighNetlinkTest, ADumpResumesWhereTheLastPartStopped)
{
	constexpr u32 count = 40;
	for (u32 i = 0; i < count; i++)
		ASSERT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a010000 + i, mac_a, NUD_PERMANENT), 0);
	// Each listed entry takes at least 16 + 12 + 8 = 36 bytes, so 40 of them need 1440 or more and
	// cannot fit a 1024-byte part.
	int rcvbuf = 1024;
	ASSERT_EQ(sys_setsockopt(fd, SOL_SOCKET, 8 /* SO_RCVBUF */, (char *)&rcvbuf, sizeof(rcvbuf)), 0);
	std::vector<unsigned char> req(16 + 4, 0);
	nlmsghdr h = {20, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, 7, 0};
	memcpy(req.data(), &h, 16);
	req[16] = 4;
	ASSERT_GT(send_to_kernel(fd, req), 0);

	// A multiset keeps repeats, so an entry listed twice at the seam between two parts shows up in
	// the counts; a set would hide it.
	std::multiset<u32> seen;
	int parts = 0;
	bool done = false;
	// The cap ends the test if a dump keeps starting over and never sends NLMSG_DONE.
	while (!done && parts < 200) {
		std::vector<unsigned char> chunk = receive(fd);
		if (chunk.empty())
			break;
		parts++;
		for (size_t off = 0; off + 16 <= chunk.size();) {
			nlmsghdr m;
			memcpy(&m, chunk.data() + off, 16);
			if (m.nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			EXPECT_EQ(m.nlmsg_type, RTM_NEWNEIGH);
			EXPECT_EQ(m.nlmsg_flags & NLM_F_MULTI, NLM_F_MULTI);
			// The first attribute is the address.
			u32 key;
			// Skips the netlink header (16), the fixed part (12) and the attribute header (4).
			memcpy(&key, chunk.data() + off + 16 + 12 + 4, 4);
			seen.insert(key);
			// Messages within one part start at 4-byte boundaries, so the aligned length leads to
			// the next one.
			off += NLMSG_ALIGN(m.nlmsg_len);
		}
	}
	EXPECT_TRUE(done);
	EXPECT_GT(parts, 1);
	EXPECT_EQ(seen.size(), count);
	for (u32 i = 0; i < count; i++)
		EXPECT_EQ(seen.count(0x0a010000 + i), 1u) << i;
}

TEST_F(NeighNetlinkTest, ChangesAreAnnouncedToTheNeighbourGroup)
{
	int listener = user_socket(0);
	// The groups are a bit mask in which group g is bit g - 1; group 3 would be the value 4. The
	// listener must be bound before the change is made, or the notice passes it by.
	sockaddr_nl me = {AF_NETLINK, 0, 0, 1u << (RTNLGRP_NEIGH - 1)};
	ASSERT_EQ(sys_bind(listener, (sockaddr *)&me, sizeof(me)), 0);
	ASSERT_EQ(ask(RTM_NEWNEIGH, NLM_F_CREATE, 0x0a000007, mac_a, NUD_REACHABLE), 0);
	std::vector<unsigned char> notice = receive(listener);
	ASSERT_GE(notice.size(), 28u);
	nlmsghdr h;
	memcpy(&h, notice.data(), 16);
	EXPECT_EQ(h.nlmsg_type, RTM_NEWNEIGH);
	ndmsg_wire ndm;
	memcpy(&ndm, notice.data() + 16, sizeof(ndm));
	EXPECT_EQ(ndm.family, 4);
	EXPECT_EQ(ndm.ifindex, dev->ifindex);
	EXPECT_EQ(ndm.state, NUD_REACHABLE);
	sys_close(listener);
}

} // namespace

namespace {

// RTM_SETNEIGHTBL naming the test table, with the thresholds and the default's queue length.
std::vector<unsigned char> table_request(u8 family, const char *name, u32 thresh3, u32 queue_len,
					 bool with_ifindex, u32 ifindex)
{
	std::vector<unsigned char> m(16 + 4, 0);
	m[16] = family;
	// Same layout as in neigh_request, but it returns where the attribute starts so that a nest's
	// length can be filled in later.
	auto attr = [&m](u16 t, const void *data, u16 len) {
		size_t at = m.size();
		m.resize(at + NLA_ALIGN(4 + len));
		u16 hdr[2] = {(u16)(4 + len), t};
		memcpy(m.data() + at, hdr, 4);
		memcpy(m.data() + at + 4, data, len);
		return at;
	};
	attr(1 /* NDTA_NAME */, name, (u16)(strlen(name) + 1));
	attr(4 /* NDTA_THRESH3 */, &thresh3, 4);
	// The nest is opened with a length of 4, its bare header. What is appended next belongs to it
	// only once its length is patched below.
	size_t nest = attr(6 /* NDTA_PARMS */, nullptr, 0);
	attr(8 /* NDTPA_QUEUE_LEN */, &queue_len, 4);
	if (with_ifindex)
		attr(1 /* NDTPA_IFINDEX */, &ifindex, 4);
	// From the nest's start to the end of the message: 4 + 8 = 12 with the queue length alone, 20
	// with the interface index too.
	u16 nest_len = (u16)(m.size() - nest);
	memcpy(m.data() + nest, &nest_len, 2);
	nlmsghdr h = {(u32)m.size(), RTM_SETNEIGHTBL, NLM_F_REQUEST | NLM_F_ACK, 3, 0};
	memcpy(m.data(), &h, sizeof(h));
	return m;
}

TEST_F(NeighNetlinkTest, TableSettingsChangeTheDefaultFoundByName)
{
	struct {
		u8 family;
		const char *name;
		bool with_ifindex;
		u32 ifindex;
		int error;
	} cases[] = {
		{0, "test_cache", false, 0, 0},  // family 0 matches by name alone
		{4, "test_cache", false, 0, 0},
		{4, "no_such_cache", false, 0, -ENOENT},
		{4, "test_cache", true, 9999, -ENOENT},  // no parameter set of that device
	};
	for (auto &c : cases) {
		// Both values are reset for each case, so a change made by one case cannot pass for the
		// effect of the next.
		tbl.gc_thresh3 = 1024;
		tbl.parms.queue_len = 3;
		ASSERT_GT(send_to_kernel(fd, table_request(c.family, c.name, 77, 9, c.with_ifindex, c.ifindex)), 0);
		std::vector<unsigned char> reply = receive(fd);
		ASSERT_GE(reply.size(), 20u);
		int err;
		memcpy(&err, reply.data() + 16, 4);
		EXPECT_EQ(err, c.error) << c.name;
		// A refused request must leave both settings alone. In the last case the table is found by
		// name and only the device's parameter set is missing, yet the threshold may not have
		// changed either.
		EXPECT_EQ(tbl.gc_thresh3, c.error ? 1024 : 77) << c.name;
		EXPECT_EQ(tbl.parms.queue_len, c.error ? 3 : 9) << c.name;
	}
}

TEST_F(NeighNetlinkTest, ATableDumpCarriesItsNameAndSettings)
{
	std::vector<unsigned char> req(16 + 4, 0);
	nlmsghdr h = {20, RTM_GETNEIGHTBL, NLM_F_REQUEST | NLM_F_DUMP, 9, 0};
	memcpy(req.data(), &h, 16);
	req[16] = 4;
	ASSERT_GT(send_to_kernel(fd, req), 0);
	std::vector<unsigned char> reply = receive(fd);
	// Header 16, family and padding 4, attribute header 4: the name's text starts at byte 24.
	ASSERT_GE(reply.size(), 24u);
	nlmsghdr m;
	memcpy(&m, reply.data(), 16);
	EXPECT_EQ(m.nlmsg_type, RTM_NEWNEIGHTBL);
	EXPECT_EQ(reply[16], 4);
	// NDTA_NAME comes first.
	u16 hdr[2];
	memcpy(hdr, reply.data() + 20, 4);
	EXPECT_EQ(hdr[1], 1);
	EXPECT_STREQ((const char *)reply.data() + 24, "test_cache");
}

} // namespace
