// The network's shared routines: address parsers by table, the warning rate limit, and the
// incremental checksum update against a full recomputation.
#include <gtest/gtest.h>

#include <cstring>

#include "host_kernel.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/inet.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/skbuff.h>
#include <quorv/sock_sysctl.h>

namespace {

TEST(NetUtils, LenientDottedDecimal)
{
	struct {
		const char *text;
		u32 want;
	} cases[] = {
		{"10.1", 0x0a010000}, {"1.2.3.4\n", 0x01020304}, {"1.2.3.4", 0x01020304}, {"", 0},
		{"0.256", 0x01000000},  // the second part spills into the first
	};
	for (auto &c : cases)
		EXPECT_EQ(ntohl(in_aton(c.text)), c.want) << c.text;
}

TEST(NetUtils, StrictIpv4)
{
	struct {
		const char *text;
		int delim;
		int ok;
		// Checked on failure too: 256 stops at index 2, the digit that takes the value past 255.
		int stop;  // where parsing stopped
		u8 addr[4];
	} cases[] = {
		{"1.2.3.4", '\0', 1, 7, {1, 2, 3, 4}},
		{"256.1.1.1", '\0', 0, 2, {}},
		{"1..2.3", '\0', 0, 2, {}},
		{"1.2.3.4:80", -1, 1, 7, {1, 2, 3, 4}},
		{"1.2.3.4 x", -1, 1, 7, {1, 2, 3, 4}},
		{"1.2.3.4 x", '\0', 0, 7, {}},
		{"1.2.3", '\0', 0, 5, {}},
		{"1.2.3.4.5", '\0', 0, 7, {}},
		{"1.2.3.a", -1, 0, 6, {}},
		{"0.0.0.0", '\0', 1, 7, {0, 0, 0, 0}},
		{"9.8.7.6/24", '/', 1, 7, {9, 8, 7, 6}},
	};
	for (auto &c : cases) {
		u8 out[4] = {0xee, 0xee, 0xee, 0xee};
		const char *end = nullptr;
		EXPECT_EQ(in4_pton(c.text, -1, out, c.delim, &end), c.ok) << c.text;
		EXPECT_EQ(end - c.text, c.stop) << c.text;
		if (c.ok) {
			EXPECT_EQ(0, memcmp(out, c.addr, 4)) << c.text;
		}
	}
	u8 out[4];
	EXPECT_EQ(in4_pton("1.2.3.45", 7, out, '\0', nullptr), 1);  // the length ends the text
	EXPECT_EQ(out[3], 4);
}

TEST(NetUtils, StrictIpv6)
{
	// "::" may appear once and must stand for at least one group, so eight written groups around
	// it are refused. A dotted IPv4 tail fills the last two groups.
	struct {
		const char *text;
		int ok;
		u8 addr[16];
	} cases[] = {
		{"::1", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
		{"fe80::1:2", 1, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
		{"::ffff:10.0.0.1", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}},
		{"1:2:3:4:5:6:7:8", 1, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
		{"1::", 1, {0, 1}},
		{"::", 1, {}},
		{"1:2:3:4:5:6:1.2.3.4", 1, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
		{"1::2::3", 0, {}},
		{"12345::1", 0, {}},
		{"1:2:3:4:5:6:7", 0, {}},
		{"1:2:3:4:5:6:7:8:9", 0, {}},
		{"1:2:3:4::5:6:7:8", 0, {}},
		{":1::", 0, {}},
		{"1:", 0, {}},
		{"g::1", 0, {}},
	};
	for (auto &c : cases) {
		u8 out[16];
		// Groups hidden by "::" must be written as zeros, which the filler would otherwise expose.
		memset(out, 0xee, sizeof(out));
		EXPECT_EQ(in6_pton(c.text, -1, out, '\0', nullptr), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(0, memcmp(out, c.addr, 16)) << c.text;
		}
	}
	u8 out[16];
	const char *end;
	const char *text = "fe80::1 up";
	// The delimiter -1 lets parsing end at the space, seven characters in.
	EXPECT_EQ(in6_pton(text, -1, out, -1, &end), 1);
	EXPECT_EQ(end, text + 7);
}

TEST(NetUtils, TheEleventhWarningInAWindowIsSuppressed)
{
	// The host clock starts again with every test: so does the window.
	net_ratelimit_state.begin = 0;
	// The counters are cleared too, so earlier warnings cannot use up part of the ten allowed
	// here.
	net_ratelimit_state.printed = 0;
	net_ratelimit_state.missed = 0;
	int allowed = 0;
	for (int i = 0; i < 11; i++)
		allowed += net_ratelimit() ? 1 : 0;
	EXPECT_EQ(allowed, 10);
	// Exactly five seconds later the old window still holds and its budget is spent. One more
	// jiffy opens a new window.
	jiffies_64 = jiffies_64 + 5 * HZ;
	EXPECT_EQ(net_ratelimit(), 0);  // the window is five seconds
	jiffies_64 = jiffies_64 + 1;
	EXPECT_EQ(net_ratelimit(), 1);
}

// A UDP-like checksum over a pseudo-header address and a payload.
__sum16 full_sum(__be32 addr, const u8 *payload, int len)
{
	// The address sum seeds the payload sum, and csum_fold reduces the total to 16 bits and
	// complements it.
	return csum_fold(csum_partial(payload, len, csum_partial(&addr, 4, 0)));
}

TEST(NetUtils, IncrementalUpdateOfARewrittenAddress)
{
	// The odd length makes the sum include a trailing single byte.
	u8 payload[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
	// Both 16-bit halves change, 0x0a00 to 0xc0a8 and 0x0001 to 0x0102, so an update that missed
	// either half would show.
	__be32 from = htonl(0x0a000001), to = htonl(0xc0a80102);
	sk_buff skb{};
	skb.ip_summed = CHECKSUM_NONE;
	__sum16 field = full_sum(from, payload, sizeof(payload));
	inet_proto_csum_replace4(&field, &skb, from, to, 1);
	EXPECT_EQ(field, full_sum(to, payload, sizeof(payload)));

	// A partial checksum holds only the pseudo-header part, not complemented.
	skb.ip_summed = CHECKSUM_PARTIAL;
	// csum_fold returns the complement, so inverting it again leaves the plain folded sum.
	__sum16 pseudo = (__sum16)~csum_fold(csum_partial(&from, 4, 0));
	inet_proto_csum_replace4(&pseudo, &skb, from, to, 1);
	EXPECT_EQ(pseudo, (__sum16)~csum_fold(csum_partial(&to, 4, 0)));
	__sum16 untouched = 0x1234;
	// The last argument says whether the value belongs to the pseudo-header. With 0 and a partial
	// checksum the field must stay as it is, because it does not yet cover other data.
	inet_proto_csum_replace4(&untouched, &skb, from, to, 0);
	EXPECT_EQ(untouched, 0x1234);
}

}  // namespace
