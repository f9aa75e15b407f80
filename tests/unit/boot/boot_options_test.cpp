// How the boot command line is split between options, the first program's arguments and
// its environment.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <asm/bootparam.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>

namespace {

// Runs boot command lines through parse_args with unknown_bootoption as the handler, then checks
// what was left in argv_init, envp_init, execute_command and the panic_later pair. Those are
// globals that outlive a test, so SetUp puts them back to a known start before split() parses into
// them. The parsed text sits in a fixture member, so pointers into it stay valid until the test
// ends.
class boot_split : public testing::Test {
protected:
	char line[COMMAND_LINE_SIZE];

	void SetUp() override
	{
		// list() stops at the first null, so words left from a longer earlier line would show up
		// behind the new ones.
		for (auto &a : argv_init)
			a = nullptr;
		for (auto &e : envp_init)
			e = nullptr;
		argv_init[0] = "init";
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=quorv";
		execute_command = ramdisk_execute_command = nullptr;
		panic_later = panic_param = nullptr;
	}

	void split(const std::string &cmdline)
	{
		// The parser gets a writable copy. strncpy adds no terminator when the text fills the
		// count, hence the zero stored by hand.
		strncpy(line, cmdline.c_str(), sizeof(line) - 1);
		line[sizeof(line) - 1] = 0;
		// The parameter table is empty (nullptr, 0), so no word can match there and the handler
		// gets to decide.
		parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
	}

	static std::vector<std::string> list(const char *const *v)
	{
		std::vector<std::string> out;
		for (; *v; v++)
			out.push_back(*v);
		return out;
	}
};

using strings = std::vector<std::string>;

TEST_F(boot_split, WordsBecomeArgumentsAndEnvironment)
{
	split("foo=bar quiet_word a=\"b c\"");
	EXPECT_EQ(list(argv_init), (strings{"init", "quiet_word"}));
	EXPECT_EQ(list(envp_init), (strings{"HOME=/", "TERM=quorv", "foo=bar", "a=b c"}));
}

TEST_F(boot_split, LaterValueReplacesSameVariableOnly)
{
	// foo=3 takes over the slot of foo=1, ahead of foobar=2, which shares only the prefix.
	split("foo=1 foobar=2 foo=3");
	EXPECT_EQ(list(envp_init), (strings{"HOME=/", "TERM=quorv", "foo=3", "foobar=2"}));
}

TEST_F(boot_split, InitDropsArgumentsCollectedBeforeIt)
{
	split("one two init=/bin/sh three");
	ASSERT_NE(execute_command, nullptr);
	EXPECT_STREQ(execute_command, "/bin/sh");
	EXPECT_EQ(list(argv_init), (strings{"init", "three"}));
}

TEST_F(boot_split, DottedWordsAreDropped)
{
	split("mod.param=1 bare.word plain");
	EXPECT_EQ(list(argv_init), (strings{"init", "plain"}));
	EXPECT_EQ(list(envp_init), (strings{"HOME=/", "TERM=quorv"}));
}

TEST_F(boot_split, EarlyOptionIsNotPassedOnButItsPrefixIs)
{
	split("quiet quietly debugger=1");
	EXPECT_EQ(list(argv_init), (strings{"init", "quietly"}));
	EXPECT_EQ(list(envp_init), (strings{"HOME=/", "TERM=quorv", "debugger=1"}));
}

TEST_F(boot_split, TooManyWordsDeferAPanic)
{
	// The limits include what SetUp stored: 31 variables plus HOME and TERM make 33 entries and
	// fit, and 32 words plus "init" make 33 as well. One more of either kind is the culprit.
	struct {
		const char *prefix;
		int words;
		const char *format;
		const char *culprit;
	} cases[] = {
		{"v", 31, nullptr, nullptr},
		{"v", 32, "Too many boot env vars at `%s'", "v32=x"},
		{"w", 32, nullptr, nullptr},
		{"w", 33, "Too many boot init vars at `%s'", "w33"},
	};
	for (const auto &c : cases) {
		// gtest calls SetUp once per test, not per case, so without this the second case would
		// start with the first one's 31 variables.
		SetUp();
		std::string cmdline;
		for (int i = 1; i <= c.words; i++)
			cmdline += std::string(" ") + c.prefix + std::to_string(i) + (c.prefix[0] == 'v' ? "=x" : "");
		split(cmdline);
		if (!c.format) {
			EXPECT_EQ(panic_later, nullptr) << c.words << " " << c.prefix;
			continue;
		}
		ASSERT_NE(panic_later, nullptr) << c.words << " " << c.prefix;
		EXPECT_STREQ(panic_later, c.format);
		EXPECT_STREQ(panic_param, c.culprit);
	}
}

}  // namespace
