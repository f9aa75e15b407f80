// Keys through the real calls: a key added to the session keyring reads back and is
// described and listed in /proc/keys; a forked child shares the session keyring and so
// possesses the key until it joins a session keyring of its own.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

constexpr long NR_add_key = 286;
constexpr long NR_keyctl = 288;
constexpr long SESSION_KEYRING = -3;
constexpr long USER_KEYRING = -4;
enum { GET_KEYRING_ID = 0, JOIN_SESSION = 1, SETPERM = 5, DESCRIBE = 6, UNLINK = 9, READ = 11 };
constexpr unsigned POS_ALL = 0x3f000000, USR_VIEW = 0x00010000;

long add_key(const char *type, const char *desc, const std::string &data, long ring)
{
	return syscall(NR_add_key, type, desc, data.data(), data.size(), ring);
}

long keyctl(int op, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0)
{
	return syscall(NR_keyctl, op, a2, a3, a4, a5);
}

std::string read_key(long id)
{
	char buf[64] = {};
	long n = keyctl(READ, id, (long)buf, sizeof(buf));
	return n < 0 ? "errno " + std::to_string(errno) : std::string(buf, n);
}

TEST(Keys, SessionKeyAcrossFork)
{
	long ses = keyctl(GET_KEYRING_ID, SESSION_KEYRING, 1);
	ASSERT_GT(ses, 0) << strerror(errno);
	long k = add_key("user", "guest:secret", "hello", SESSION_KEYRING);
	ASSERT_GT(k, 0) << strerror(errno);
	EXPECT_EQ(read_key(k), "hello");

	char desc[128] = {};
	ASSERT_GT(keyctl(DESCRIBE, k, (long)desc, sizeof(desc)), 0);
	EXPECT_STREQ(desc, "user;0;0;3b3f0000;guest:secret");

	char serial[16];
	snprintf(serial, sizeof(serial), "%08x ", (unsigned)k);
	std::ifstream proc("/proc/keys");
	std::string line, row;
	while (std::getline(proc, line))
		if (line.compare(0, 9, serial) == 0)
			row = line;
	EXPECT_NE(row.find("user      guest:secret: 5"), std::string::npos) << row;

	// Only the possessor may read now.
	ASSERT_EQ(keyctl(SETPERM, k, POS_ALL | USR_VIEW), 0) << strerror(errno);
	pid_t child = fork();
	if (child == 0) {
		bool shared = read_key(k) == "hello";
		bool joined = keyctl(JOIN_SESSION, 0) > 0;
		bool refused = keyctl(READ, k, 0, 0) < 0 && errno == EACCES;
		_exit(shared && joined && refused ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(read_key(k), "hello");
	EXPECT_EQ(keyctl(UNLINK, k, SESSION_KEYRING), 0);
	EXPECT_NE(read_key(k), "hello");  // no longer possessed, or already collected
}

// The error of a call that must fail, or 0 when it succeeded.
int failure(long result) { return result == -1 ? errno : 0; }

TEST(Keys, RefusedArguments)
{
	struct Case {
		const char *what;
		int err;
	} cases[] = {
		{"internal type", failure(add_key(".request_key_auth", "d", "x", SESSION_KEYRING))},
		{"unknown type", failure(add_key("no-such-type", "d", "x", SESSION_KEYRING))},
		{"32768-byte payload", failure(add_key("user", "d", std::string(32768, 'x'), SESSION_KEYRING))},
		{"4096-byte description", failure(add_key("user", std::string(4096, 'd').c_str(), "x", SESSION_KEYRING))},
		{"group keyring", failure(add_key("user", "d", "x", -6))},
		{"option 19", failure(keyctl(19))},
		{"permission bit 0x40", failure(keyctl(SETPERM, USER_KEYRING, 0x40))},
	};
	const int want[] = {EPERM, ENODEV, EINVAL, EINVAL, EINVAL, EOPNOTSUPP, EINVAL};
	for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); i++)
		EXPECT_EQ(cases[i].err, want[i]) << cases[i].what;
}

}  // namespace
