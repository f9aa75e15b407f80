// Netlink attributes: policy checks, the parse walk over malformed input, and building into a
// socket buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/nlattr.h>

namespace {

// A stream of attributes assembled by hand, including malformed ones.
struct attr_stream {
	std::vector<u8> bytes;

	// Appends one attribute in host byte order and returns the stream for chaining. len_adjust
	// changes only the length written in the header, not the space taken: add(2, "abc", 4) claims
	// 11 bytes but occupies 8.
	attr_stream &add(u16 type, const std::string &payload, int len_adjust = 0)
	{
		size_t at = bytes.size();
		u16 len = (u16)(4 + payload.size() + len_adjust);
		// Resizing zero-fills the new bytes, so the padding after the payload is zero.
		bytes.resize(at + NLA_ALIGN(4 + payload.size()));
		memcpy(&bytes[at], &len, 2);
		memcpy(&bytes[at + 2], &type, 2);
		memcpy(&bytes[at + 4], payload.data(), payload.size());
		return *this;
	}
	// Adds bytes with no header and no padding, which is how a tail too short to be an attribute
	// is made.
	attr_stream &raw(const std::string &b)
	{
		bytes.insert(bytes.end(), b.begin(), b.end());
		return *this;
	}
	// Points into the vector, so a later add() or raw() may leave it dangling. Take it once the
	// stream is complete.
	nlattr *head() { return (nlattr *)bytes.data(); }
	int len() const { return (int)bytes.size(); }
};

std::string zeros(size_t n) { return std::string(n, '\0'); }

// An inner attribute header of the given total length, as payload text.
std::string header(u16 nla_len, u16 type)
{
	std::string s(4, '\0');
	memcpy(&s[0], &nla_len, 2);
	memcpy(&s[2], &type, 2);
	return s;
}

// type and len describe the policy, not the attribute; the attribute's length comes from payload.
struct policy_case {
	u16 type, len;
	std::string payload;
	int want;
};

TEST(nla, ValidateByPolicyType)
{
	using std::string;
	// string("abcd", 5) includes the terminating NUL, while a plain literal stops before it. In
	// the compat rows the fixed part of 6 is aligned to 8, so a nested header saying 8 needs 8 + 8
	// = 16 payload bytes: with 12 it fails, with 16 it passes.
	const policy_case cases[] = {
		{NLA_U8, 0, zeros(1), 0},
		{NLA_U8, 0, "", -ERANGE},
		{NLA_U16, 0, zeros(1), -ERANGE},
		{NLA_U32, 0, zeros(3), -ERANGE},
		{NLA_U32, 0, zeros(8), 0},
		{NLA_U64, 0, zeros(7), -ERANGE},
		{NLA_U16, 4, zeros(2), -ERANGE},  // a policy length overrides the type's minimum
		{NLA_MSECS, 0, "", 0},
		{NLA_UNSPEC, 0, "", 0},
		{NLA_UNSPEC, 3, zeros(2), -ERANGE},
		{NLA_FLAG, 0, "", 0},
		{NLA_FLAG, 0, zeros(1), -ERANGE},
		{NLA_STRING, 4, "abcd", 0},
		{NLA_STRING, 4, string("abcd", 5), 0},
		{NLA_STRING, 4, "abcde", -ERANGE},
		{NLA_STRING, 4, "", -ERANGE},
		{NLA_STRING, 0, "no limit at all", 0},
		{NLA_NUL_STRING, 4, string("abc", 4), 0},
		{NLA_NUL_STRING, 4, string("abcd", 5), 0},
		{NLA_NUL_STRING, 4, "abcd", -EINVAL},
		{NLA_NUL_STRING, 4, string("abcde", 6), -EINVAL},  // NUL beyond len + 1
		{NLA_NUL_STRING, 0, string("ab", 3), 0},
		{NLA_NUL_STRING, 0, "ab", -EINVAL},
		{NLA_NUL_STRING, 0, "", -EINVAL},
		{NLA_BINARY, 3, zeros(3), 0},
		{NLA_BINARY, 3, zeros(4), -ERANGE},
		{NLA_BINARY, 0, zeros(100), 0},
		{NLA_NESTED, 0, "", 0},
		{NLA_NESTED, 0, zeros(2), -ERANGE},
		{NLA_NESTED, 0, zeros(4), 0},
		{NLA_NESTED_COMPAT, 6, zeros(5), -ERANGE},
		{NLA_NESTED_COMPAT, 6, zeros(7), 0},  // below the aligned fixed part: nothing nested
		{NLA_NESTED_COMPAT, 6, zeros(10), -ERANGE},  // no room for a nested header
		{NLA_NESTED_COMPAT, 6, zeros(8) + header(4, 1), 0},
		{NLA_NESTED_COMPAT, 6, zeros(8) + header(8, 1), -ERANGE},
		{NLA_NESTED_COMPAT, 6, zeros(8) + header(8, 1) + zeros(4), 0},
	};
	for (const auto &c : cases) {
		// Policies are indexed by attribute type. Entry 0 is a filler, so the policy under test
		// applies to type 1, which is also the highest type passed below.
		nla_policy policy[2] = {{}, {c.type, c.len}};
		attr_stream s;
		s.add(1, c.payload);
		EXPECT_EQ(validate_nla(s.head(), 1, policy), c.want)
			<< "type " << c.type << " len " << c.len << " payload " << c.payload.size();
		// The stream walk has to give the same verdict as the check of the single attribute.
		EXPECT_EQ(nla_validate(s.head(), s.len(), 1, policy), c.want);
	}
}

// Has entries for types 0 to 3, so the highest type passed along with it must not exceed 3.
const nla_policy test_policy[4] = {
	{},
	{NLA_U32, 0},
	{NLA_STRING, 8},
	{NLA_NESTED, 0},
};

TEST(nla, ParseStoresKnownTypesAndSkipsTheRest)
{
	u32 one = 1, two = 2;
	attr_stream s;
	// Types 0 and 4 lie outside the stored range and are passed over. Type 2 carries a flag bit
	// that has to be masked off before it can serve as an index.
	s.add(0, "zero!")
		.add(1, std::string((char *)&one, 4))
		.add(4, "above maxtype, never validated")
		.add(2 | NLA_F_NET_BYTEORDER, "name")
		.add(1, std::string((char *)&two, 4));  // a later duplicate wins
	nlattr *tb[4];
	// tb needs one slot more than the highest type. It is not initialised here, so the null checks
	// below rely on the parse clearing it first.
	ASSERT_EQ(nla_parse(tb, 3, s.head(), s.len(), test_policy), 0);
	EXPECT_EQ(tb[0], nullptr);
	ASSERT_NE(tb[1], nullptr);
	EXPECT_EQ(*(u32 *)nla_data(tb[1]), 2u);
	ASSERT_NE(tb[2], nullptr);
	// The comparison counts the string's terminator: 4 payload bytes against 5 give -1 before any
	// byte is compared.
	EXPECT_EQ(nla_strcmp(tb[2], "name"), -1);  // no terminator in the payload
	EXPECT_EQ(nla_memcmp(tb[2], "name", 4), 0);
	EXPECT_EQ(tb[3], nullptr);
	EXPECT_EQ(host_log(), "");
}

TEST(nla, ParseReturnsTheFirstPolicyError)
{
	attr_stream s;
	// The two bytes given for type 1 are too short for the u32 its policy asks for.
	s.add(2, "fine").add(1, "ab").add(2, "far too long for eight");
	nlattr *tb[4];
	EXPECT_EQ(nla_parse(tb, 3, s.head(), s.len(), test_policy), -ERANGE);
	// Without a policy nothing is checked.
	EXPECT_EQ(nla_parse(tb, 3, s.head(), s.len(), nullptr), 0);
	EXPECT_NE(tb[1], nullptr);
}

TEST(nla, MalformedTailIsLeftOverNotParsed)
{
	// Each stream opens with a good attribute of 8 bytes, and leftover counts what follows it. In
	// the second case the header claims 11 bytes where 8 remain; in the third it claims 4 + 4 - 6
	// = 2, less than a header.
	struct {
		const char *what;
		attr_stream s;
		int leftover;
	} cases[] = {
		{"two trailing bytes", attr_stream().add(1, zeros(4)).raw("xy"), 2},
		{"length past the end", attr_stream().add(1, zeros(4)).add(2, "abc", 4), 8},
		{"length below the header", attr_stream().add(1, zeros(4)).add(2, "abcd", -6), 8},
		{"header cut short", attr_stream().add(1, zeros(4)).raw("\x08"), 1},
	};
	for (auto &c : cases) {
		host_log_clear();
		nlattr *tb[4];
		// A malformed tail is not an error: the parse returns 0, keeps what it stored before the
		// bad spot and only logs a warning.
		ASSERT_EQ(nla_parse(tb, 3, c.s.head(), c.s.len(), test_policy), 0) << c.what;
		EXPECT_NE(tb[1], nullptr) << c.what;
		EXPECT_EQ(tb[2], nullptr) << c.what;
		EXPECT_EQ(host_log(), "<4>netlink: " + std::to_string(c.leftover) +
					      " bytes leftover after parsing attributes.\n")
			<< c.what;
	}
}

TEST(nla, NestedAttributesParseWithTheirOwnPolicy)
{
	const nla_policy inner_policy[3] = {{}, {NLA_U8, 0}, {NLA_U16, 0}};
	attr_stream inner;
	inner.add(1, zeros(1)).add(2, zeros(2));
	attr_stream s;
	// The whole inner stream, two attributes of 8 bytes with padding, becomes the payload of one
	// outer attribute.
	s.add(3 | NLA_F_NESTED, std::string(inner.bytes.begin(), inner.bytes.end()));
	nlattr *tb[4], *itb[3];
	ASSERT_EQ(nla_parse(tb, 3, s.head(), s.len(), test_policy), 0);
	ASSERT_NE(tb[3], nullptr);
	ASSERT_EQ(nla_parse(itb, 2, (nlattr *)nla_data(tb[3]), nla_len(tb[3]), inner_policy), 0);
	EXPECT_NE(itb[1], nullptr);
	EXPECT_NE(itb[2], nullptr);
	// Both calls return pointers into the same stream, so comparing addresses is enough.
	EXPECT_EQ(nla_find((nlattr *)nla_data(tb[3]), nla_len(tb[3]), 2), itb[2]);
	EXPECT_EQ(nla_find(s.head(), s.len(), 3), tb[3]);  // flag bits masked
	EXPECT_EQ(nla_find(s.head(), s.len(), 1), nullptr);
}

TEST(nla, CopyAndCompareHelpers)
{
	attr_stream s;
	// The length 6 puts the terminator into the payload, which the results below depend on.
	s.add(1, std::string("hello", 6));
	nlattr *a = s.head();
	char buf[4];
	// The return value is the source length without its NUL, even when the copy is cut: 5 here,
	// though only three characters fit.
	EXPECT_EQ(nla_strlcpy(buf, a, sizeof(buf)), 5u);
	EXPECT_STREQ(buf, "hel");
	char big[16];
	memset(big, 'x', sizeof(big));
	EXPECT_EQ(nla_strlcpy(big, a, sizeof(big)), 5u);
	EXPECT_STREQ(big, "hello");
	EXPECT_EQ(big[15], 0);  // zero-filled
	EXPECT_EQ(nla_memcpy(buf, a, 3), 3);
	// The count is limited by the payload, so asking for 16 copies 6.
	EXPECT_EQ(nla_memcpy(big, a, 16), 6);
	EXPECT_EQ(nla_strcmp(a, "hello"), 0);
	// Both sides are 6 bytes long with the NUL, so the bytes decide: 'o' sorts before 'x'.
	EXPECT_LT(nla_strcmp(a, "hellx"), 0);
	EXPECT_GT(nla_memcmp(a, "hello", 5), 0);  // longer payload
}

TEST(nla, PolicyLengthCountsPaddedAttributes)
{
	const nla_policy p[] = {{NLA_U8, 0}, {NLA_U64, 0}, {NLA_STRING, 0}, {NLA_BINARY, 5},
				{NLA_NESTED, 0}};
	// Each term is a 4-byte header plus the minimum payload, rounded up to 4: 4 + 1 gives 8, 4 + 8
	// gives 12, 4 + 5 gives 12, and a nested attribute counts a further header, 4 + 4. A string
	// without a length adds nothing.
	EXPECT_EQ(nla_policy_len(p, 5), 8 + 12 + 0 + 12 + 8);
}

// A socket buffer over a fixed array.
struct test_skb {
	u8 area[32];
	sk_buff skb;
	test_skb()
	{
		// The non-zero fill makes it visible whether padding was really cleared.
		memset(area, 0xee, sizeof(area));
		skb = sk_buff{};
		// The buffer starts empty with 32 bytes of tailroom. These pointers refer to this object's
		// own array, so a copy of the struct would still point at the original.
		skb.head = skb.data = skb.tail = area;
		skb.end = area + sizeof(area);
	}
};

TEST(nla, PutAppendsPaddedAttributesWhileTheyFit)
{
	test_skb t;
	EXPECT_EQ(nla_put(&t.skb, 7, 3, "abc"), 0);
	EXPECT_EQ(t.skb.len, 8u);
	// Length 7 is the header plus three bytes, without the padding; the fields are laid out
	// little-endian.
	const u8 want[8] = {7, 0, 7, 0, 'a', 'b', 'c', 0};
	EXPECT_EQ(0, memcmp(t.area, want, 8));
	EXPECT_EQ(nla_put_nohdr(&t.skb, 2, "xy"), 0);
	EXPECT_EQ(t.skb.len, 12u);
	EXPECT_EQ(t.area[10], 0);  // padding zeroed
	EXPECT_EQ(nla_put(&t.skb, 1, 17, zeros(17).data()), -EMSGSIZE);  // needs 24 of 20
	EXPECT_EQ(nla_reserve(&t.skb, 1, 17), nullptr);
	// 4 + 16 takes exactly the last 20 bytes, after which not even one byte can be appended.
	nlattr *r = nla_reserve(&t.skb, 2, 16);
	ASSERT_EQ((u8 *)r, t.area + 12);
	EXPECT_EQ(r->nla_len, 20);
	EXPECT_EQ(nla_append(&t.skb, 1, "z"), -EMSGSIZE);
	// 8 + 4 + 20: the refused calls added nothing.
	EXPECT_EQ(t.skb.len, 32u);
}

TEST(nla, BufferWithPagedDataHasNoTailroom)
{
	test_skb t;
	// A non-zero data_len marks the buffer as not linear, so it reports no tailroom although the
	// array is empty.
	t.skb.data_len = 1;
	EXPECT_EQ(nla_put(&t.skb, 1, 0, nullptr), -EMSGSIZE);
	EXPECT_EQ(nla_reserve_nohdr(&t.skb, 1), nullptr);
	EXPECT_EQ(nla_append(&t.skb, 1, "a"), -EMSGSIZE);
}

} // namespace
