// The key calls as a process of an ordinary user: its keyrings made on demand through the
// special numbers, possession through them, the process-keyring search order, argument checks
// of add_key and keyctl, owner changes between quotas, and the thread keyring following the
// file-system uid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/key.h>
#include <quorv/kmod.h>
#include <quorv/proc_fs.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

#include "keys_setup.h"
#include "capable_host.h"
#include "umh_child_host.h"

#include <quorv/ve.h>

// The fork limit, which module requests read; nothing here forks.
extern "C" int max_threads;
int max_threads = 200;

namespace {

class KeyctlTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		keys_host_init();
		usermodehelper_init();
	}

	// The calling task runs as uid and gid 1000 with a thread-group record of its own.
	void SetUp() override
	{
		saved = current->cred;
		saved_real = current->real_cred;
		cred *c = prepare_exec_creds();
		ASSERT_NE(c, nullptr);
		c->uid = c->euid = c->suid = c->fsuid = 1000;
		c->gid = c->egid = c->sgid = c->fsgid = 1000;
		free_uid(c->user);
		c->user = alloc_uid(&init_user_ns, 1000);
		get_cred(c);
		current->cred = current->real_cred = c;
		host_set_capable(false);
	}

	void TearDown() override
	{
		host_set_capable(true);
		const cred *c = current->real_cred;
		current->cred = saved;
		current->real_cred = saved_real;
		put_cred(c);
		put_cred(c);
		settle();
		for (uid_t uid : {1000u, 1001u}) {
			key_user *u = nullptr;
			ASSERT_EQ(key_user_find(uid, &init_user_ns, &u), 0);
			EXPECT_EQ(u->nkeys.counter, 0) << "uid " << uid << " still owns keys";
			EXPECT_EQ(u->qnkeys, 0);
			EXPECT_EQ(u->qnbytes, 0);
			key_user_put(u);
		}
	}

	static void settle()
	{
		for (int i = 0; i < 4; i++) {
			rcu_barrier();
			flush_scheduled_work();
		}
	}

	static long keyctl(int op, unsigned long a2 = 0, unsigned long a3 = 0, unsigned long a4 = 0,
			   unsigned long a5 = 0)
	{
		return sys_keyctl(op, a2, a3, a4, a5);
	}

	static long add(const char *type, const char *desc, const std::string &data, key_serial_t ring)
	{
		return sys_add_key(type, desc, data.data(), data.size(), ring);
	}

	static std::string describe(key_serial_t id)
	{
		char buf[128] = {};
		long n = keyctl(KEYCTL_DESCRIBE, (unsigned long)id, (unsigned long)buf, sizeof(buf));
		return n < 0 ? "error " + std::to_string(n) : std::string(buf);
	}

	const cred *saved = nullptr;
	const cred *saved_real = nullptr;
};

// The special numbers: which make a keyring, which refuse, and that the made ones stay.
TEST_F(KeyctlTest, SpecialNumbers)
{
	struct Case {
		key_serial_t id;
		int create;
		long result;  // 1: a serial
	} cases[] = {
		{KEY_SPEC_THREAD_KEYRING, 0, -ENOKEY},
		{KEY_SPEC_PROCESS_KEYRING, 0, -ENOKEY},
		{KEY_SPEC_SESSION_KEYRING, 0, 1},  // made even without the create flag
		{KEY_SPEC_THREAD_KEYRING, 1, 1},
		{KEY_SPEC_PROCESS_KEYRING, 1, 1},
		{KEY_SPEC_USER_KEYRING, 0, 1},
		{KEY_SPEC_USER_SESSION_KEYRING, 0, 1},
		{KEY_SPEC_GROUP_KEYRING, 1, -EINVAL},
		{KEY_SPEC_REQKEY_AUTH_KEY, 1, -ENOKEY},
		{KEY_SPEC_REQUESTOR_KEYRING, 1, -ENOKEY},
		{-9, 1, -EINVAL},
		{0, 1, -EINVAL},
		{0x7ffffff0, 0, -ENOKEY},
	};
	for (const Case &c : cases) {
		long r = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)c.id, c.create);
		if (c.result == 1)
			EXPECT_GT(r, 0) << "id " << c.id;
		else
			EXPECT_EQ(r, c.result) << "id " << c.id;
	}
	long tid = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_THREAD_KEYRING, 0);
	EXPECT_EQ(describe(tid), "keyring;1000;1000;1f3f0000;_tid");
	long uid_ring = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_USER_KEYRING, 0);
	EXPECT_EQ(describe(uid_ring), "keyring;1000;-1;1f3f0000;_uid.1000");
	EXPECT_EQ(describe(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_USER_SESSION_KEYRING, 0)),
		  "keyring;1000;-1;1f3f0000;_uid_ses.1000");
	EXPECT_EQ(describe(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_SESSION_KEYRING, 0)),
		  "keyring;1000;1000;1f3f0000;_ses");
	EXPECT_EQ(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_USER_KEYRING, 0), uid_ring);
}

// Bad arguments of add_key get their own errors and make nothing.
TEST_F(KeyctlTest, AddKeyArguments)
{
	std::string type31(31, 't'), type32(32, 't');
	std::string desc4095(4095, 'd'), desc4096(4096, 'd');
	struct Case {
		const char *type;
		const char *desc;
		size_t plen;
		key_serial_t ring;
		long result;  // 1: a serial
	} cases[] = {
		{".request_key_auth", "d", 1, KEY_SPEC_SESSION_KEYRING, -EPERM},
		{".", "d", 1, KEY_SPEC_SESSION_KEYRING, -EPERM},
		{"", "d", 1, KEY_SPEC_SESSION_KEYRING, -EINVAL},
		{type32.c_str(), "d", 1, KEY_SPEC_SESSION_KEYRING, -EINVAL},
		{type31.c_str(), "d", 1, KEY_SPEC_SESSION_KEYRING, -ENODEV},
		{(const char *)8, "d", 1, KEY_SPEC_SESSION_KEYRING, -EFAULT},
		{"user", (const char *)8, 1, KEY_SPEC_SESSION_KEYRING, -EFAULT},
		{"user", desc4096.c_str(), 1, KEY_SPEC_SESSION_KEYRING, -EINVAL},
		{"user", "d", 1048576, KEY_SPEC_SESSION_KEYRING, -EINVAL},
		{"user", "d", 32768, KEY_SPEC_SESSION_KEYRING, -EINVAL},  // the user type's own bound
		{"user", "d", 1, KEY_SPEC_GROUP_KEYRING, -EINVAL},
		{"user", "d", 1, 0, -EINVAL},
		{"user", "d", 1, 0x7ffffff0, -ENOKEY},
		{"user", "", 1, KEY_SPEC_SESSION_KEYRING, -EINVAL},
		{"user", desc4095.c_str(), 1, KEY_SPEC_SESSION_KEYRING, 1},
		{"user", "d", 0, KEY_SPEC_SESSION_KEYRING, -EINVAL},  // the user type's lower bound
		{"user", "d", 100, KEY_SPEC_SESSION_KEYRING, 1},
	};
	std::string payload(1048576, 'p');
	for (const Case &c : cases) {
		long r = sys_add_key(c.type, c.desc, payload.data(), c.plen, c.ring);
		if (c.result == 1)
			EXPECT_GT(r, 0) << "plen " << c.plen;
		else
			EXPECT_EQ(r, c.result) << "type " << ((unsigned long)c.type < 4096 ? "bad" : c.type)
					       << " plen " << c.plen << " ring " << c.ring;
	}
	EXPECT_EQ(sys_add_key("user", "d", (const void *)8, 4, KEY_SPEC_SESSION_KEYRING), -EFAULT);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// keyctl's own checks before any key is touched.
TEST_F(KeyctlTest, ControlArguments)
{
	long k = add("user", "k", "data", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(k, 0);
	struct Case {
		int op;
		unsigned long a2, a3, a4;
		long result;
	} cases[] = {
		{19, 0, 0, 0, -EOPNOTSUPP},
		{-1, 0, 0, 0, -EOPNOTSUPP},
		{KEYCTL_SETPERM, (unsigned long)k, 0x40, 0, -EINVAL},
		{KEYCTL_SETPERM, (unsigned long)k, 0x80000000, 0, -EINVAL},
		{KEYCTL_UPDATE, (unsigned long)k, (unsigned long)"x", 4097, -EINVAL},
		{KEYCTL_UPDATE, (unsigned long)KEY_SPEC_THREAD_KEYRING, (unsigned long)"x", 1, -ENOKEY},
		{KEYCTL_SET_REQKEY_KEYRING, (unsigned long)KEY_REQKEY_DEFL_GROUP_KEYRING, 0, 0, -EINVAL},
		{KEYCTL_SET_REQKEY_KEYRING, 8, 0, 0, -EINVAL},
		{KEYCTL_SET_REQKEY_KEYRING, (unsigned long)-2, 0, 0, -EINVAL},
		{KEYCTL_GET_SECURITY, (unsigned long)k, 0, 0, 1},
		{KEYCTL_INSTANTIATE, (unsigned long)k, (unsigned long)"x", 1, -EPERM},
		{KEYCTL_INSTANTIATE, (unsigned long)k, (unsigned long)"x", 1048576, -EINVAL},
		{KEYCTL_NEGATE, (unsigned long)k, 60, 0, -EPERM},
		{KEYCTL_ASSUME_AUTHORITY, (unsigned long)-1, 0, 0, -EINVAL},
		{KEYCTL_ASSUME_AUTHORITY, 0, 0, 0, 0},
		{KEYCTL_SESSION_TO_PARENT, 0, 0, 0, -EPERM},  // the parent is the first task
		{KEYCTL_CHOWN, (unsigned long)k, (unsigned long)-1, (unsigned long)-1, 0},
		{KEYCTL_CHOWN, (unsigned long)k, 1001, (unsigned long)-1, -EACCES},
		{KEYCTL_CHOWN, (unsigned long)k, (unsigned long)-1, 1001, -EACCES},
		{KEYCTL_SEARCH, (unsigned long)KEY_SPEC_SESSION_KEYRING, (unsigned long)"user",
		 (unsigned long)"missing", -ENOKEY},
		{KEYCTL_SEARCH, (unsigned long)KEY_SPEC_SESSION_KEYRING, (unsigned long)".x",
		 (unsigned long)"k", -EPERM},
		{KEYCTL_SEARCH, (unsigned long)KEY_SPEC_SESSION_KEYRING, (unsigned long)"none",
		 (unsigned long)"k", -ENOKEY},
		{KEYCTL_UNLINK, (unsigned long)k, (unsigned long)KEY_SPEC_THREAD_KEYRING, 0, -ENOKEY},
	};
	for (const Case &c : cases)
		EXPECT_EQ(keyctl(c.op, c.a2, c.a3, c.a4), c.result) << "op " << c.op << " a2 " << (long)c.a2;

	char byte = 'z';
	EXPECT_EQ(keyctl(KEYCTL_GET_SECURITY, (unsigned long)k, (unsigned long)&byte, 1), 1);
	EXPECT_EQ(byte, '\0');
	EXPECT_EQ(keyctl(KEYCTL_SEARCH, (unsigned long)KEY_SPEC_SESSION_KEYRING, (unsigned long)"user",
			 (unsigned long)"k"),
		  k);

	// The default destination: -1 reads it, a valid value returns the previous one.
	EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, (unsigned long)KEY_REQKEY_DEFL_NO_CHANGE), 0);
	EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, KEY_REQKEY_DEFL_THREAD_KEYRING), 0);
	EXPECT_NE(current->cred->thread_keyring, nullptr);
	EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, (unsigned long)KEY_REQKEY_DEFL_NO_CHANGE),
		  KEY_REQKEY_DEFL_THREAD_KEYRING);
	EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, KEY_REQKEY_DEFL_PROCESS_KEYRING),
		  KEY_REQKEY_DEFL_THREAD_KEYRING);
	EXPECT_EQ(keyctl(KEYCTL_SET_REQKEY_KEYRING, KEY_REQKEY_DEFL_PROCESS_KEYRING),
		  KEY_REQKEY_DEFL_PROCESS_KEYRING);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// A key reached through a keyring the task possesses gets the possessor's rights; the same key
// reached only by its number does not.
TEST_F(KeyctlTest, PossessionGrantsPossessorRights)
{
	long outside = keyctl(KEYCTL_JOIN_SESSION_KEYRING, (unsigned long)"outside");
	ASSERT_GT(outside, 0);
	long k = add("user", "secret", "payload", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(k, 0);
	// Possessor may do everything, the owner only view.
	ASSERT_EQ(keyctl(KEYCTL_SETPERM, (unsigned long)k, KEY_POS_ALL | KEY_USR_VIEW), 0);
	char buf[16] = {};
	EXPECT_EQ(keyctl(KEYCTL_READ, (unsigned long)k, (unsigned long)buf, sizeof(buf)), 7);
	EXPECT_STREQ(buf, "payload");
	EXPECT_EQ(describe(k), "user;1000;1000;3f010000;secret");

	// The user keyring is not searched while a session keyring exists: a key reached only
	// through it is not possessed.
	EXPECT_EQ(keyctl(KEYCTL_LINK, (unsigned long)outside, (unsigned long)KEY_SPEC_USER_KEYRING), 0);
	long anon = keyctl(KEYCTL_JOIN_SESSION_KEYRING, 0);
	ASSERT_GT(anon, 0);
	EXPECT_NE(anon, outside);
	EXPECT_EQ(keyctl(KEYCTL_READ, (unsigned long)k, (unsigned long)buf, sizeof(buf)), -EACCES);
	EXPECT_EQ(keyctl(KEYCTL_SETPERM, (unsigned long)k, KEY_POS_ALL), -EACCES);

	// Joining the named keyring again finds it: possession comes back.
	EXPECT_EQ(keyctl(KEYCTL_JOIN_SESSION_KEYRING, (unsigned long)"outside"), outside);
	EXPECT_EQ(keyctl(KEYCTL_READ, (unsigned long)k, (unsigned long)buf, sizeof(buf)), 7);
	EXPECT_EQ(keyctl(KEYCTL_UNLINK, (unsigned long)outside, (unsigned long)KEY_SPEC_USER_KEYRING), 0);
	EXPECT_EQ(keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING), 0);
	settle();
	EXPECT_EQ(keyctl(KEYCTL_READ, (unsigned long)k, (unsigned long)buf, sizeof(buf)), -ENOKEY);
}

// The search order: a negative key in the thread keyring is reported as such even though
// nothing is found elsewhere, and a key in a later keyring is still found.
TEST_F(KeyctlTest, ProcessKeyringSearch)
{
	long tid = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_THREAD_KEYRING, 1);
	ASSERT_GT(tid, 0);
	ASSERT_GT(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_PROCESS_KEYRING, 1), 0);
	ASSERT_GT(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_SESSION_KEYRING, 0), 0);
	key_ref_t r = search_process_keyrings(&key_type_user, "neg", key_type_user.match, current->cred);
	EXPECT_EQ(PTR_ERR(r), -EAGAIN);

	const cred *c = current->cred;
	key *neg = key_alloc(&key_type_user, "neg", 1000, 1000, c, KEY_POS_ALL, 0);
	ASSERT_FALSE(IS_ERR(neg));
	ASSERT_EQ(key_negate_and_link(neg, 60, c->thread_keyring, nullptr), 0);
	key_put(neg);
	r = search_process_keyrings(&key_type_user, "neg", key_type_user.match, c);
	EXPECT_EQ(PTR_ERR(r), -ENOKEY);

	long k = add("user", "later", "x", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(k, 0);
	r = search_process_keyrings(&key_type_user, "later", key_type_user.match, current->cred);
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_EQ(key_ref_to_ptr(r)->serial, k);
	EXPECT_TRUE(is_key_possessed(r));
	key_ref_put(r);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_THREAD_KEYRING);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// Changing a key's owner moves its charge; the new owner must have room for it.
TEST_F(KeyctlTest, ChownMovesQuota)
{
	long k = add("user", "moved", "1234", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(k, 0);
	key_user *from = nullptr, *to = nullptr;
	ASSERT_EQ(key_user_find(1000, &init_user_ns, &from), 0);
	ASSERT_EQ(key_user_find(1001, &init_user_ns, &to), 0);
	int from_keys = from->qnkeys, from_bytes = from->qnbytes;

	host_set_capable(true);
	unsigned saved_max = key_quota_maxkeys;
	key_quota_maxkeys = 1;  // 1001 may hold none
	EXPECT_EQ(keyctl(KEYCTL_CHOWN, (unsigned long)k, 1001, (unsigned long)-1), -EDQUOT);
	EXPECT_EQ(from->qnkeys, from_keys);
	key_quota_maxkeys = saved_max;
	EXPECT_EQ(keyctl(KEYCTL_CHOWN, (unsigned long)k, 1001, 77), 0);
	EXPECT_EQ(from->qnkeys, from_keys - 1);
	EXPECT_EQ(from->qnbytes, from_bytes - (6 + 4));
	EXPECT_EQ(to->qnkeys, 1);
	EXPECT_EQ(to->qnbytes, 6 + 4);
	EXPECT_EQ(to->nkeys.counter, 1);
	EXPECT_EQ(to->nikeys.counter, 1);
	host_set_capable(false);
	EXPECT_EQ(describe(k), "user;1001;77;3b3f0000;moved");
	key_user_put(from);
	key_user_put(to);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// After the file-system ids change, the thread keyring belongs to the new ones.
TEST_F(KeyctlTest, ThreadKeyringFollowsFsids)
{
	long tid = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_THREAD_KEYRING, 1);
	ASSERT_GT(tid, 0);
	cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	c->fsuid = 1001;
	c->fsgid = 55;
	commit_creds(c);
	EXPECT_EQ(describe(tid), "keyring;1001;55;1f3f0000;_tid");
}

// Random calls with strings, lengths, numbers and options from the edges of what is accepted,
// and bad addresses: each returns, and once the keyrings are dropped every charge is back
// (the fixture checks the owners).
TEST_F(KeyctlTest, RandomCalls)
{
	std::vector<char> buf(1048576 + 16);
	unsigned seed = 12345;
	auto next = [&seed] {
		seed = seed * 1103515245 + 12345;
		return (seed >> 8) & 0xffffff;
	};
	const size_t lengths[] = {0, 1, 31, 32, 4095, 4096, 4097, 32767, 32768, 1048575, 1048576};
	const long numbers[] = {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, 0x7fffffff};
	std::vector<long> serials;
	auto string_at = [&](size_t len) -> unsigned long {
		if (next() % 8 == 0)
			return next() % 2 ? 0 : 8;  // none, or an address that faults
		char *s = buf.data() + next() % 64;
		for (size_t i = 0; i < len; i++)
			s[i] = (char)(next() % 4 ? 'a' + next() % 26 : next() % 256);
		s[len] = '\0';
		return (unsigned long)s;
	};
	auto length = [&] { return next() % 2 ? lengths[next() % 11] : next() % 5000; };
	auto number = [&]() -> long {
		if (!serials.empty() && next() % 2)
			return serials[next() % serials.size()];
		return numbers[next() % 11];
	};
	for (int i = 0; i < 600; i++) {
		long r;
		if (next() % 3 == 0) {
			const char *type = next() % 2 ? "user" : next() % 2 ? "keyring" : nullptr;
			unsigned long t = type ? (unsigned long)type : string_at(next() % 40);
			size_t dlen = next() % 4 ? next() % 64 : length() % 4200;
			r = sys_add_key((const char *)t, (const char *)string_at(dlen),
					next() % 8 ? buf.data() : (const char *)8, length(), number());
		} else {
			int op = (int)(next() % 22) - 2;
			if (op == KEYCTL_CHOWN || op == KEYCTL_SESSION_TO_PARENT)
				continue;
			// Addresses where the operation takes one, numbers and lengths elsewhere.
			bool ptr2 = op == KEYCTL_JOIN_SESSION_KEYRING, ptr4 = op == KEYCTL_SEARCH;
			bool ptr3 = op == KEYCTL_UPDATE || op == KEYCTL_DESCRIBE || op == KEYCTL_SEARCH ||
				    op == KEYCTL_READ || op == KEYCTL_INSTANTIATE || op == KEYCTL_GET_SECURITY;
			unsigned long a2 = ptr2 ? string_at(next() % 40) : (unsigned long)number();
			unsigned long a3 = ptr3 ? string_at(next() % 40) : (unsigned long)number();
			unsigned long a4 = ptr4 ? string_at(next() % 40) : length();
			r = keyctl(op, a2, a3, a4, (unsigned long)number());
		}
		if (r > 0 && serials.size() < 64)
			serials.push_back(r);
	}
	host_set_capable(true);
	EXPECT_FALSE(serials.empty());
	for (key_serial_t ring : {KEY_SPEC_THREAD_KEYRING, KEY_SPEC_PROCESS_KEYRING, KEY_SPEC_SESSION_KEYRING,
				  KEY_SPEC_USER_KEYRING, KEY_SPEC_USER_SESSION_KEYRING}) {
		keyctl(KEYCTL_SETPERM, (unsigned long)ring, KEY_POS_ALL | KEY_USR_ALL);
		keyctl(KEYCTL_CLEAR, (unsigned long)ring);
	}
}


// What a request program does with the key named by argv[2]: describe it before taking the
// authority its session keyring holds, read the callout information and a key only the
// requester possesses, then build the key as asked.
enum class builder_act { instantiate, negate, nothing, nested_authority };
builder_act act;
std::string requester_secret;  // a key only the requester possesses
std::vector<std::string> seen;

std::string read_string(long id)
{
	char buf[64] = {};
	long n = sys_keyctl(KEYCTL_READ, (unsigned long)id, (unsigned long)buf, sizeof(buf) - 1, 0);
	return n < 0 ? "error " + std::to_string(n) : std::string(buf, (size_t)n);
}

std::string describe_key(long id)
{
	char buf[128] = {};
	long n = sys_keyctl(KEYCTL_DESCRIBE, (unsigned long)id, (unsigned long)buf, sizeof(buf), 0);
	return n < 0 ? "error " + std::to_string(n) : std::string(buf);
}

int request_program(const host_helper_start &s)
{
	long target = std::stol(s.argv.at(2));
	auto record = [](long r) { seen.push_back(std::to_string(r)); };
	record(sys_keyctl(KEYCTL_INSTANTIATE, (unsigned long)target, (unsigned long)"x", 1, 0));
	seen.push_back(describe_key(target));
	long auth = sys_keyctl(KEYCTL_ASSUME_AUTHORITY, (unsigned long)target, 0, 0, 0);
	if (auth <= 0)
		return 1;
	seen.push_back(read_string(KEY_SPEC_REQKEY_AUTH_KEY));
	seen.push_back(read_string(std::stol(requester_secret)));
	record(sys_keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_REQUESTOR_KEYRING, 0, 0, 0));
	record(sys_keyctl(KEYCTL_INSTANTIATE, (unsigned long)target, (unsigned long)"x", 1,
			  (unsigned long)KEY_SPEC_REQKEY_AUTH_KEY));
	switch (act) {
	case builder_act::instantiate:
		record(sys_keyctl(KEYCTL_INSTANTIATE, (unsigned long)target, (unsigned long)"built", 5,
				  (unsigned long)KEY_SPEC_REQUESTOR_KEYRING));
		break;
	case builder_act::negate:
		record(sys_keyctl(KEYCTL_NEGATE, (unsigned long)target, 30, 0, 0));
		break;
	case builder_act::nested_authority: {
		// A builder asking for a key itself: the new authority keeps the first requester.
		key *authkey = request_key_auth_new(current->cred->request_key_auth, "n", 1, nullptr);
		record(IS_ERR(authkey) ? PTR_ERR(authkey)
				       : static_cast<request_key_auth *>(authkey->payload.data)->pid);
		if (!IS_ERR(authkey)) {
			key_revoke(authkey);
			key_put(authkey);
		}
		// Credentials moved into a new user name space leave the authority behind (the
		// fixture finds a leaked authorisation key among the requester's keys).
		cred *ns_cred = prepare_creds();
		record(create_user_ns(ns_cred));
		record(ns_cred->request_key_auth != nullptr);
		abort_creds(ns_cred);
		break;
	}
	case builder_act::nothing:
		break;
	}
	// Building the key ends the authority.
	record(sys_keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_REQKEY_AUTH_KEY, 0, 0, 0));
	return 0;
}

// A missing key is built by the request program: its arguments and environment, what it may
// read and describe on the requester's behalf, its authority ending with the key built, and
// a second request finding the built key without starting the program again.
TEST_F(KeyctlTest, RequestedKeyBuiltByProgram)
{
	long ses = keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_SESSION_KEYRING, 0);
	ASSERT_GT(ses, 0);
	long secret = add("user", "secret", "hidden", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(secret, 0);
	ASSERT_EQ(keyctl(KEYCTL_SETPERM, (unsigned long)secret, KEY_POS_ALL), 0);
	long dest = add("keyring", "dest", "", KEY_SPEC_SESSION_KEYRING);
	ASSERT_GT(dest, 0);
	requester_secret = std::to_string(secret);
	seen.clear();
	act = builder_act::instantiate;
	host_helper_program = request_program;

	long k = sys_request_key("user", "wanted", "callout-info", (key_serial_t)dest);
	ASSERT_GT(k, 0);
	std::vector<host_helper_start> started = host_helpers_started();
	ASSERT_EQ(started.size(), 1u);
	EXPECT_EQ(started[0].path, "/sbin/request-key");
	EXPECT_EQ(started[0].argv, (std::vector<std::string>{"/sbin/request-key", "create", std::to_string(k),
							     "1000", "1000", "0", "0", std::to_string(ses)}));
	EXPECT_EQ(started[0].envp, (std::vector<std::string>{"HOME=/", "PATH=/sbin:/bin:/usr/sbin:/usr/bin"}));
	EXPECT_EQ(started[0].wait, UMH_WAIT_PROC);
	EXPECT_EQ(seen, (std::vector<std::string>{
				std::to_string(-EPERM),  // before the helper assumes the authority
				"user;1000;1000;3f000000;wanted",
				"callout-info",
				"hidden",
				std::to_string(dest),
				std::to_string(-EINVAL),  // the authorisation key is no destination
				"0",
				std::to_string(-ENOKEY),
			}));
	EXPECT_EQ(read_string(k), "built");
	EXPECT_EQ(keyctl(KEYCTL_SEARCH, (unsigned long)dest, (unsigned long)"user", (unsigned long)"wanted"), k);

	EXPECT_EQ(sys_request_key("user", "wanted", "callout-info", 0), k);
	EXPECT_EQ(host_helpers_started().size(), 1u);
	keyctl(KEYCTL_CLEAR, (unsigned long)dest);
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// Requests that build nothing: each leaves a key negative for its description, so asking
// again fails at once without starting the program.
TEST_F(KeyctlTest, RequestsThatBuildNothing)
{
	ASSERT_GT(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_SESSION_KEYRING, 0), 0);
	long secret = add("user", "secret", "hidden", KEY_SPEC_SESSION_KEYRING);
	requester_secret = std::to_string(secret);
	ve_struct guest{};
	struct Case {
		const char *desc;
		const char *callout;
		int (*program)(const host_helper_start &);
		builder_act act;
		int exec_status;
		ve_struct *ve;
		long result;  // 1: a serial
		size_t programs;
		long again;   // the second request's result
	} cases[] = {
		{"gives-up", "i", request_program, builder_act::nothing, 0, nullptr, -ENOKEY, 1, -ENOKEY},
		{"not-there", "i", nullptr, builder_act::nothing, -ENOENT, nullptr, -ENOENT, 1, -ENOKEY},
		{"negated", "i", request_program, builder_act::negate, 0, nullptr, 1, 1, -ENOKEY},
		{"no-callout", nullptr, request_program, builder_act::nothing, 0, nullptr, -ENOKEY, 0, -ENOKEY},
		{"in-container", "i", request_program, builder_act::nothing, 0, &guest, -EPERM, 0, -ENOKEY},
	};
	for (const Case &c : cases) {
		host_helper_program = c.program;
		host_helper_status = c.exec_status;
		act = c.act;
		size_t before = host_helpers_started().size();
		ve_struct *saved_ve = current->ve_task_info.exec_env;
		if (c.ve)
			current->ve_task_info.exec_env = c.ve;
		long r = sys_request_key("user", c.desc, c.callout, 0);
		current->ve_task_info.exec_env = saved_ve;
		if (c.result == 1)
			EXPECT_GT(r, 0) << c.desc;
		else
			EXPECT_EQ(r, c.result) << c.desc;
		EXPECT_EQ(host_helpers_started().size() - before, c.programs) << c.desc;
		EXPECT_EQ(sys_request_key("user", c.desc, c.callout, 0), c.again) << c.desc;
		EXPECT_EQ(host_helpers_started().size() - before, c.programs) << c.desc;
	}
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

// A builder that asks for another key passes on the first requester, not itself; its
// credentials moved into a new user name space leave the authority behind.
TEST_F(KeyctlTest, NestedAuthorityKeepsFirstRequester)
{
	ASSERT_GT(keyctl(KEYCTL_GET_KEYRING_ID, (unsigned long)KEY_SPEC_SESSION_KEYRING, 0), 0);
	requester_secret = std::to_string(add("user", "secret", "hidden", KEY_SPEC_SESSION_KEYRING));
	seen.clear();
	act = builder_act::nested_authority;
	host_helper_program = request_program;
	EXPECT_EQ(sys_request_key("user", "outer", "i", 0), -ENOKEY);
	ASSERT_GE(seen.size(), 4u);
	EXPECT_EQ(seen[seen.size() - 4], std::to_string(current->pid));
	EXPECT_EQ(seen[seen.size() - 3], "0");
	EXPECT_EQ(seen[seen.size() - 2], "0");
	keyctl(KEYCTL_CLEAR, (unsigned long)KEY_SPEC_SESSION_KEYRING);
}

}  // namespace
