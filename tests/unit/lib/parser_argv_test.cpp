// Option tokens and argument vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/argv_split.h>
#include <quorv/errno.h>
#include <quorv/parser.h>
#include <quorv/slab.h>

namespace {

// Checks how option words are matched against a pattern table and how a command line is split into
// a null-terminated vector. Matching yields a token and pointers into the word, which the number
// and string helpers then convert or copy. Both halves also run with allocations made to fail
// through a counter in the host's allocator; that counter is shared, so a limit set in one place
// stays in force until it is changed.
enum { opt_size, opt_mode, opt_name, opt_uid_gid, opt_percent, opt_many, opt_flag, opt_err };

// Patterns are tried from the top. The entry with the null pattern ends the table, and its token
// is the answer when nothing matched.
const match_table_t tokens = {
	{opt_size, "size=%u"},
	{opt_mode, "mode=%o"},
	{opt_name, "name=%3s"},
	{opt_uid_gid, "ids=%d:%x"},
	{opt_percent, "pct=%d%%"},
	{opt_many, "four=%d,%d,%d,%d"},
	{opt_flag, "flag"},
	{opt_err, nullptr},
};

struct matched {
	int token;
	std::vector<std::string> args;
};

// nargs says how many arguments the expected pattern fills. Entries beyond that are uninitialised
// and must not be read. The arguments point into copy, so they are turned into strings before it
// goes away.
matched match(const char *text, int nargs)
{
	std::string copy = text;
	substring_t args[MAX_OPT_ARGS];
	matched m{match_token(copy.data(), tokens, args), {}};
	for (int i = 0; i < nargs; i++)
		m.args.emplace_back(args[i].from, args[i].to);
	return m;
}

TEST(match_token, PatternsMustConsumeTheWholeWord)
{
	const struct {
		const char *text;
		int token;
		std::vector<std::string> args;
	} cases[] = {
		{"size=100", opt_size, {"100"}},
		{"size=0x10", opt_size, {"0x10"}},
		{"size=100k", opt_err, {}},  // the 'k' is left over
		{"size=", opt_err, {}},      // a number needs a digit
		{"mode=0755", opt_mode, {"0755"}},
		{"name=ab", opt_name, {"ab"}},
		{"name=abc", opt_name, {"abc"}},
		{"name=abcd", opt_err, {}},  // at most 3 characters, then nothing may follow
		{"name=", opt_err, {}},      // %s needs at least one
		{"ids=-5:1f", opt_uid_gid, {"-5", "1f"}},
		{"pct=50%", opt_percent, {"50"}},
		{"pct=50", opt_err, {}},
		{"four=1,2,3,4", opt_err, {}},  // a fourth conversion never matches
		{"flag", opt_flag, {}},
		{"flags", opt_err, {}},
		{"", opt_err, {}},
	};
	for (const auto &c : cases) {
		matched m = match(c.text, (int)c.args.size());
		EXPECT_EQ(m.token, c.token) << c.text;
		if (m.token == c.token) {
			EXPECT_EQ(m.args, c.args) << c.text;
		}
	}
	// %s without a width takes the rest of the word, so the 'k' that stopped %u is accepted here.
	const match_table_t sized = {{1, "size=%s"}, {0, nullptr}};
	std::string w = "size=100k";
	substring_t a[MAX_OPT_ARGS];
	EXPECT_EQ(match_token(w.data(), sized, a), 1);
}

TEST(match_token, NumberAndStringHelpers)
{
	std::string w = "ids=-42:ff";
	substring_t args[MAX_OPT_ARGS];
	ASSERT_EQ(match_token(w.data(), tokens, args), opt_uid_gid);
	int v = 0;
	// The helpers work on the bounded range, since an argument has no terminator of its own: after
	// "-42" comes ":ff".
	EXPECT_EQ(match_int(&args[0], &v), 0);
	EXPECT_EQ(v, -42);
	EXPECT_EQ(match_hex(&args[1], &v), 0);
	EXPECT_EQ(v, 255);
	EXPECT_EQ(match_octal(&args[1], &v), -EINVAL);  // no octal digits
	char buf[2];
	// Returns the full length of "-42", while the two-byte buffer holds one character and the NUL.
	EXPECT_EQ(match_strlcpy(buf, &args[0], sizeof(buf)), 3u);
	EXPECT_STREQ(buf, "-");
	char *dup = match_strdup(&args[1]);
	EXPECT_STREQ(dup, "ff");
	kfree(dup);
	// No further allocation succeeds, which shows that even the number conversion needs a
	// temporary copy.
	host_kmalloc_fail_after(0);
	EXPECT_EQ(match_int(&args[0], &v), -ENOMEM);
	EXPECT_EQ(match_strdup(&args[0]), nullptr);
}

std::vector<std::string> words(char **argv)
{
	std::vector<std::string> v;
	for (; *argv; argv++)
		v.emplace_back(*argv);
	return v;
}

TEST(argv_split, WordsBetweenWhiteSpace)
{
	// A blank line gives a valid vector with no words, not null. Quotes have no meaning, so 'echo
	// hi' splits into two words.
	const struct {
		const char *line;
		std::vector<std::string> want;
	} cases[] = {
		{"", {}},
		{"  \t\n ", {}},
		{"/sbin/hotplug", {"/sbin/hotplug"}},
		{"  /bin/sh  -c\t'echo hi' \n", {"/bin/sh", "-c", "'echo", "hi'"}},
	};
	for (const auto &c : cases) {
		// Starts at -1 so that a count of 0 proves it was written.
		int argc = -1;
		char **argv = argv_split(GFP_KERNEL, c.line, &argc);
		ASSERT_NE(argv, nullptr);
		EXPECT_EQ(argc, (int)c.want.size());
		EXPECT_EQ(words(argv), c.want);
		argv_free(argv);
	}
}

TEST(argv_split, AllocationFailureAtAnyStepGivesNull)
{
	// With three words to copy, a limit of 0 to 3 successful allocations stops the split at a
	// different step each time.
	for (int successes = 0; successes < 4; successes++) {
		host_kmalloc_fail_after(successes);
		EXPECT_EQ(argv_split(GFP_KERNEL, "a bb ccc", nullptr), nullptr) << successes;
	}
	// A negative value lifts the limit, so later tests can allocate again.
	host_kmalloc_fail_after(-1);
}

} // namespace
