// The audit rules: both wire formats turned into rules, what makes two rules equal, the
// operators, the system-call classes and the name comparison of child entries.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../../../kernel/audit_internal.h"

#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/slab.h>

namespace {

// A variable-format request with its strings, built field by field.
struct rule_data_request {
	// Begins as one zeroed audit_rule_data, so counts, mask and buflen start at 0; string bytes
	// are appended right behind the structure.
	std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(audit_rule_data));
	// Recomputed on each call because appending a string can move the vector's storage. A pointer
	// kept across string_field could dangle.
	audit_rule_data *data() { return reinterpret_cast<audit_rule_data *>(bytes.data()); }
	rule_data_request(u32 flags, u32 action)
	{
		data()->flags = flags;
		data()->action = action;
	}
	// Uses the old field count as the index and raises it, so the type, operator and value of one
	// field share an index. Returning the request itself lets calls be chained.
	rule_data_request &field(u32 type, u32 op, u32 value)
	{
		u32 i = data()->field_count++;
		data()->fields[i] = type;
		data()->fieldflags[i] = op;
		data()->values[i] = value;
		return *this;
	}
	// A string field carries its length as the value, and its bytes follow in the payload without
	// a terminator. Two keys "a" and "b" give the values 1 and 1, a buflen of 2 and the payload
	// "ab", so the payload order must be the field order.
	rule_data_request &string_field(u32 type, const std::string &s)
	{
		field(type, AUDIT_EQUAL, (u32)s.size());
		bytes.insert(bytes.end(), s.begin(), s.end());
		data()->buflen += (u32)s.size();
		return *this;
	}
	rule_data_request &syscall(unsigned n)
	{
		// One bit per call number: 2047 lands in word 63, bit 31.
		data()->mask[n / 32] |= 1U << (n % 32);
		return *this;
	}
	// The size passed includes the appended strings. The caller owns the result, which is either
	// an error pointer or an entry for audit_free_rule.
	audit_entry *convert() { return audit_data_to_entry(data(), bytes.size()); }
};

// Reduces a conversion to its error code, 0 for success, and frees an accepted entry so that the
// tables of cases need no cleanup.
int error_of(audit_entry *e)
{
	if (IS_ERR(e))
		return (int)PTR_ERR(e);
	audit_free_rule(e);
	return 0;
}

class AuditRules : public ::testing::Test {
protected:
	// The class tables must be filled before rules are converted or classes matched, which is why
	// these tests share a fixture while the plain helper tests do without.
	void SetUp() override { audit_classes_init(); }
};

TEST(AuditComparator, EachOperator)
{
	// The bitmask operator returns the common bits themselves, so 0x0c with 0x04 gives 4, not 1.
	// The bit test gives 1 when all bits of the right side are set: 0x04 lacks one of 0x0c's and
	// yields 0. The last row shows that the comparison is unsigned, as 0xffffffff would be -1
	// otherwise.
	struct {
		u32 left, op, right;
		int want;
	} cases[] = {
		{5, Audit_equal, 5, 1},	      {5, Audit_equal, 6, 0},	    {5, Audit_not_equal, 6, 1},
		{5, Audit_lt, 6, 1},	      {6, Audit_lt, 6, 0},	    {6, Audit_le, 6, 1},
		{7, Audit_gt, 6, 1},	      {6, Audit_ge, 6, 1},	    {5, Audit_ge, 6, 0},
		{0x0c, Audit_bitmask, 0x04, 4}, {0x08, Audit_bitmask, 0x04, 0}, {0x0c, Audit_bittest, 0x0c, 1},
		{0x04, Audit_bittest, 0x0c, 0}, {0xffffffffU, Audit_gt, 1, 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(audit_comparator(c.left, c.op, c.right), c.want) << c.left << " op " << c.op << " " << c.right;
}

TEST(AuditCompareDnamePath, LastComponent)
{
	// On a match, dirlen is the length of the part before the last component, slash included:
	// "/etc/passwd" gives 5 for "/etc/", and a bare "passwd" gives 0. Trailing slashes are
	// ignored. "xpasswd" ends in the right letters but is another component, so it does not match.
	struct {
		const char *name, *path;
		int want, dirlen;
	} cases[] = {
		{"passwd", "/etc/passwd", 0, 5},   {"passwd", "/etc/xpasswd", 1, -1}, {"passwd", "/etc/passwd//", 0, 5},
		{"passwd", "passwd", 0, 0},	   {"passwd", "wd", 1, -1},	     {"x", "/data/x", 0, 6},
		{nullptr, "/etc/passwd", 1, -1}, {"a", nullptr, 1, -1},
	};
	for (const auto &c : cases) {
		int dirlen = -1;
		// Both sides are reduced to zero or nonzero, because a mismatch need not return exactly 1.
		EXPECT_EQ(audit_compare_dname_path(c.name, c.path, &dirlen) != 0, c.want != 0)
			<< (c.name ? c.name : "(null)") << " in " << (c.path ? c.path : "(null)");
		if (c.want == 0) {
			EXPECT_EQ(dirlen, c.dirlen) << c.path;
		}
	}
}

TEST_F(AuditRules, RefusedRules)
{
	// One byte longer than the longest key accepted in the table below.
	std::string long_key(257, 'k');
	// The requests are otherwise valid, so an error comes from the property named in what. The
	// rows expecting 0 mark the near side of a limit or a case the variable format allows.
	struct {
		const char *what;
		rule_data_request req;
		int want;
	} cases[] = {
		{"watch list", rule_data_request(AUDIT_FILTER_WATCH, AUDIT_ALWAYS), -EINVAL},
		{"possible action", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_POSSIBLE), -EINVAL},
		{"unknown action", rule_data_request(AUDIT_FILTER_EXIT, 3), -EINVAL},
		{"list 6", rule_data_request(6, AUDIT_ALWAYS), -EINVAL},
		{"257-byte key", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).string_field(AUDIT_FILTERKEY, long_key),
		 -EINVAL},
		{"two keys",
		 rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).string_field(AUDIT_FILTERKEY, "a").string_field(AUDIT_FILTERKEY, "b"),
		 -EINVAL},
		{"bad operator", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_UID, 0x70000000, 0), -EINVAL},
		{"unknown field", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(99, AUDIT_EQUAL, 0), -EINVAL},
		{"inode off the exit list", rule_data_request(AUDIT_FILTER_ENTRY, AUDIT_ALWAYS).field(AUDIT_INODE, AUDIT_EQUAL, 7),
		 -EINVAL},
		{"inode with less than", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_INODE, AUDIT_LESS_THAN, 7),
		 -EINVAL},
		{"permission above 15", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_PERM, AUDIT_EQUAL, 16),
		 -EINVAL},
		{"file type out of range",
		 rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_FILETYPE, AUDIT_EQUAL, 0x1F000), -EINVAL},
		{"relative tree", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).string_field(AUDIT_DIR, "data"), -EINVAL},
		{"tree off the exit list", rule_data_request(AUDIT_FILTER_ENTRY, AUDIT_ALWAYS).string_field(AUDIT_DIR, "/data"),
		 -EINVAL},
		{"tree and inode",
		 rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_INODE, AUDIT_EQUAL, 7).string_field(AUDIT_DIR, "/data"),
		 -EINVAL},
		{"two trees",
		 rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).string_field(AUDIT_DIR, "/a").string_field(AUDIT_DIR, "/b"),
		 -EINVAL},
		{"uid bit test (variable)", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_UID, AUDIT_BIT_MASK, 1),
		 0},
		{"256-byte key", rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).string_field(AUDIT_FILTERKEY, std::string(256, 'k')),
		 0},
		{"type rule", rule_data_request(AUDIT_FILTER_TYPE, AUDIT_NEVER).field(AUDIT_MSGTYPE, AUDIT_EQUAL, 1300), 0},
		{"arch less than (variable)",
		 rule_data_request(AUDIT_FILTER_EXIT, AUDIT_ALWAYS).field(AUDIT_ARCH, AUDIT_LESS_THAN, 0x40000004), 0},
	};
	// The cases are taken by non-const reference because convert() works on the request's own
	// buffer.
	for (auto &c : cases)
		EXPECT_EQ(error_of(c.req.convert()), c.want) << c.what;
}

TEST_F(AuditRules, StringBeyondPayload)
{
	// The field claims 4 bytes while the payload holds 3, so the length must be checked against
	// what remains and not trusted from the field.
	rule_data_request req(AUDIT_FILTER_EXIT, AUDIT_ALWAYS);
	req.string_field(AUDIT_FILTERKEY, "key");
	req.data()->values[0] = 4;  // one byte more than carried
	EXPECT_EQ(error_of(req.convert()), -EINVAL);
}

TEST_F(AuditRules, FixedFormatOperators)
{
	// The fixed format packs the field type and operator into one word, unlike the separate
	// fieldflags above. A word without operator bits means equality. A refused case has no
	// operator to compare, so its op is 0.
	struct {
		u32 field_word;
		int want;
		u32 op;
	} cases[] = {
		{AUDIT_UID, 0, Audit_equal},
		{AUDIT_UID | AUDIT_NEGATE, 0, Audit_not_equal},
		{AUDIT_UID | AUDIT_GREATER_THAN, 0, Audit_gt},
		{AUDIT_UID | AUDIT_BIT_MASK, -EINVAL, 0},
		{AUDIT_ARG0 | AUDIT_BIT_MASK, 0, Audit_bitmask},
		{AUDIT_ARCH | AUDIT_LESS_THAN, -EINVAL, 0},
		// The top bit means "not equal" only alone; with others it names no operator.
		{AUDIT_UID | AUDIT_NEGATE | AUDIT_EQUAL, -EINVAL, 0},
		{AUDIT_UID | AUDIT_NEGATE | AUDIT_BIT_MASK, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		audit_rule rule{};
		rule.flags = AUDIT_FILTER_EXIT;
		rule.action = AUDIT_ALWAYS;
		rule.field_count = 1;
		rule.fields[0] = c.field_word;
		audit_entry *e = audit_rule_to_entry(&rule);
		// Should a word be accepted against expectation, the entry is still freed after the failed
		// check, and the loop goes on to the next case.
		if (c.want) {
			EXPECT_EQ(IS_ERR(e) ? (int)PTR_ERR(e) : 0, c.want) << std::hex << c.field_word;
			if (!IS_ERR(e))
				audit_free_rule(e);
			continue;
		}
		ASSERT_FALSE(IS_ERR(e)) << std::hex << c.field_word;
		EXPECT_EQ(e->rule.fields[0].op, c.op) << std::hex << c.field_word;
		audit_free_rule(e);
	}
}

TEST_F(AuditRules, ClassBitsExpand)
{
	rule_data_request req(AUDIT_FILTER_EXIT, AUDIT_ALWAYS);
	// A class is requested through a bit at the top of the mask. Call 2047 is bit 31 of word 63;
	// the conversion clears that bit and sets the bits of the calls in the class instead.
	req.syscall(2047);  // class 0: the directory-changing calls
	audit_entry *e = req.convert();
	ASSERT_FALSE(IS_ERR(e));
	EXPECT_FALSE(e->rule.mask[63] & 0x80000000U);
	// Word and bit come from dividing by 32: call 301 is word 9, bit 13, as 9 * 32 + 13 = 301.
	for (unsigned n : {38U, 39U, 40U, 8U, 10U, 301U, 304U})
		EXPECT_TRUE(e->rule.mask[n / 32] & (1U << (n % 32))) << n;
	EXPECT_FALSE(e->rule.mask[51 / 32] & (1U << (51 % 32)));  // acct is a write, not a directory change
	audit_free_rule(e);
	// The same number is looked up in separate native and 32-bit tables, so 37 is in one signal
	// class and not in the other. A number as large as 5000 gives no match.
	EXPECT_TRUE(audit_match_class(AUDIT_CLASS_SIGNAL, 37));
	EXPECT_FALSE(audit_match_class(AUDIT_CLASS_SIGNAL_32, 37));
	EXPECT_FALSE(audit_match_class(AUDIT_CLASS_READ, 5000));
}

TEST_F(AuditRules, Equality)
{
	// Builds rules that differ in one respect at a time. A null key leaves the key field out, so
	// that rule has one field fewer.
	auto make = [](u32 flags, u32 uid, const char *key) {
		rule_data_request req(flags, AUDIT_ALWAYS);
		req.syscall(5).field(AUDIT_UID, AUDIT_EQUAL, uid);
		if (key)
			req.string_field(AUDIT_FILTERKEY, key);
		return req.convert();
	};
	// The reference rule is compared with each case and so must outlive the loop; the others are
	// freed as soon as they have been compared.
	audit_entry *a = make(AUDIT_FILTER_EXIT, 0, "fail");
	struct {
		const char *what;
		audit_entry *other;
		int want;
	} cases[] = {
		{"same", make(AUDIT_FILTER_EXIT, 0, "fail"), 1},
		{"other value", make(AUDIT_FILTER_EXIT, 1, "fail"), 0},
		{"other key", make(AUDIT_FILTER_EXIT, 0, "other"), 0},
		{"no key", make(AUDIT_FILTER_EXIT, 0, nullptr), 0},
		{"prepend flag", make(AUDIT_FILTER_EXIT | AUDIT_FILTER_PREPEND, 0, "fail"), 0},
		{"other list", make(AUDIT_FILTER_ENTRY, 0, "fail"), 0},
	};
	for (auto &c : cases) {
		ASSERT_FALSE(IS_ERR(c.other)) << c.what;
		EXPECT_EQ(audit_rule_equal(&a->rule, &c.other->rule), c.want) << c.what;
		audit_free_rule(c.other);
	}
	audit_free_rule(a);
}

TEST(AuditUnpack, Lengths)
{
	// The array holds seven letters and a terminator, but remain is 7, so the terminator is not
	// part of the payload.
	char bytes[8] = "abcdefg";
	void *cursor = bytes;
	size_t remain = 7;
	// Returns a terminated copy owned by the caller and moves the cursor on: 7 - 3 leaves 4 bytes.
	// A length of 0 is refused, and so is 5, being more than the 4 left.
	char *s = audit_unpack_string(&cursor, &remain, 3);
	ASSERT_FALSE(IS_ERR(s));
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(remain, 4u);
	kfree(s);
	EXPECT_EQ(PTR_ERR(audit_unpack_string(&cursor, &remain, 0)), -EINVAL);
	EXPECT_EQ(PTR_ERR(audit_unpack_string(&cursor, &remain, 5)), -EINVAL);
}

}  // namespace
