// Keys and keyrings acting as the boot task: quotas per owner, create-or-update, permissions,
// link cycles and nesting, replacement of same-named links, searches through nested and
// negative keys, reading a keyring, collection of expired links, and type withdrawal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/errno.h>
#include <quorv/key.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/timer.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/workqueue.h>

#include "keys_setup.h"

namespace {

key_user *owner_of(uid_t uid)
{
	key_user *u = nullptr;
	if (key_user_find(uid, &init_user_ns, &u))
		return nullptr;
	key_user_put(u);  // the keys keep it alive
	return u;
}

class KeysTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		keys_host_init();
	}

	void SetUp() override
	{
		saved = current->cred;
		user_cred = init_cred;
		user_cred.uid = user_cred.euid = user_cred.fsuid = 1000;
		user_cred.gid = user_cred.egid = user_cred.fsgid = 1000;
	}
	void TearDown() override
	{
		current->cred = saved;
		for (key *k : owned)
			key_put(k);
		settle();
		for (uid_t uid : {0u, 1000u, 1001u}) {
			key_user *u = nullptr;
			ASSERT_EQ(key_user_find(uid, &init_user_ns, &u), 0);
			int base = uid == 0 ? 2 : 0;
			EXPECT_EQ(u->nkeys.counter, base) << "uid " << uid << " still owns keys";
			EXPECT_EQ(u->qnkeys, 0);
			EXPECT_EQ(u->qnbytes, 0);
			key_user_put(u);
		}
	}

	// Runs the deferred link drops and destructions.
	static void settle()
	{
		for (int i = 0; i < 4; i++) {
			rcu_barrier();
			flush_scheduled_work();
		}
	}

	void as_user(uid_t uid)
	{
		user_cred.uid = user_cred.euid = user_cred.fsuid = uid;
		current->cred = &user_cred;
	}

	key *keep(key *k)
	{
		if (!IS_ERR(k))
			owned.push_back(k);
		return k;
	}

	key *ring(const char *name, unsigned long flags = KEY_ALLOC_NOT_IN_QUOTA, key *dest = nullptr)
	{
		const cred *c = current->cred;
		return keep(keyring_alloc(name, c->fsuid, c->fsgid, c, flags, dest));
	}

	// A "user" key made through create-or-update in a possessed keyring.
	long add(key *keyring, const char *desc, const std::string &data)
	{
		key_ref_t r = key_create_or_update(make_key_ref(keyring, 1), "user", desc, data.data(),
						   data.size(), (key_perm_t)-1, 0);
		if (IS_ERR(r))
			return PTR_ERR(r);
		key_serial_t serial = key_ref_to_ptr(r)->serial;
		key_ref_put(r);
		return serial;
	}

	key_ref_t search(key *keyring, const char *desc)
	{
		return keyring_search(make_key_ref(keyring, 1), &key_type_user, desc);
	}

	const cred *saved = nullptr;
	cred user_cred{};
	std::vector<key *> owned;
};

// Counted keys reach the bound one short of it, and their charge comes back when they go.
TEST_F(KeysTest, QuotaBoundsAndReturn)
{
	as_user(1000);
	key *r = ring("quota");
	ASSERT_FALSE(IS_ERR(r));
	int made = 0;
	long err = 0;
	for (int i = 0; i < 250 && err == 0; i++) {
		long s = add(r, ("k" + std::to_string(i)).c_str(), "x");
		if (s < 0)
			err = s;
		else
			made++;
	}
	EXPECT_EQ(err, -EDQUOT);
	EXPECT_EQ(made, 199);
	key_user *u = owner_of(1000);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->qnkeys, 199);

	// Bytes: description, its terminator and the payload.
	keyring_clear(r);
	settle();
	EXPECT_EQ(u->qnkeys, 0);
	EXPECT_EQ(add(r, "big", std::string(20000 - 4, 'b')), -EDQUOT);
	settle();
	EXPECT_GT(add(r, "fits", std::string(20000 - 6, 'b')), 0);
	EXPECT_EQ(u->qnbytes, 20000 - 1);
	EXPECT_EQ(add(r, "", "x"), -EINVAL);
}

// A matching "user" key is updated in place: same serial, new payload, no second key.
TEST_F(KeysTest, CreateOrUpdateReplacesPayload)
{
	key *r = ring("update");
	long first = add(r, "same", "one");
	ASSERT_GT(first, 0);
	EXPECT_EQ(add(r, "same", "second"), first);
	key_ref_t found = search(r, "same");
	ASSERT_FALSE(IS_ERR(found));
	char buf[16] = {};
	EXPECT_EQ(user_read(key_ref_to_ptr(found), buf, sizeof(buf)), 6);
	EXPECT_STREQ(buf, "second");
	key_ref_put(found);
	EXPECT_EQ(r->payload.subscriptions->nkeys, 1);

	key_ref_t bad = key_create_or_update(make_key_ref(r, 1), "no-such-type", "d", "x", 1,
					     (key_perm_t)-1, 0);
	EXPECT_EQ(PTR_ERR(bad), -ENODEV);
}

// Which byte of the mask applies, and the possessor's byte on top.
TEST_F(KeysTest, PermissionBytes)
{
	// Possessor view, owner read, group write, other search.
	key *k = keep(key_alloc(&key_type_user, "perm", 1000, 50, &init_cred, 0x01020408, KEY_ALLOC_NOT_IN_QUOTA));
	ASSERT_FALSE(IS_ERR(k));
	struct Case {
		uid_t fsuid;
		gid_t fsgid;
		unsigned long possessed;
		key_perm_t want;
		int result;
	} cases[] = {
		{1000, 50, 0, KEY_READ, 0},
		{1000, 50, 0, KEY_WRITE, -EACCES},  // the owner byte alone, not the group's
		{2000, 50, 0, KEY_WRITE, 0},
		{2000, 50, 0, KEY_READ, -EACCES},
		{2000, 60, 0, KEY_SEARCH, 0},
		{2000, 60, 0, KEY_VIEW, -EACCES},
		{2000, 60, 1, KEY_VIEW | KEY_SEARCH, 0},
		{2000, 60, 1, KEY_READ, -EACCES},
	};
	for (const Case &c : cases) {
		cred cr = init_cred;
		cr.fsuid = c.fsuid;
		cr.fsgid = c.fsgid;
		EXPECT_EQ(key_task_permission(make_key_ref(k, c.possessed), &cr, c.want), c.result)
			<< "fsuid " << c.fsuid << " fsgid " << c.fsgid << " want " << c.want;
	}
}

// Cycles are refused; nesting deeper than six keyrings below the linked one is too.
TEST_F(KeysTest, LinkCyclesAndNesting)
{
	key *a = ring("a");
	key *b = ring("b");
	EXPECT_EQ(key_link(a, a), -EDEADLK);
	EXPECT_EQ(key_link(a, b), 0);
	EXPECT_EQ(key_link(b, a), -EDEADLK);

	// c0 -> c1 -> ... -> c7: linking c0 below another keyring walks seven levels.
	key *chain[8];
	for (int i = 0; i < 8; i++) {
		chain[i] = ring(("c" + std::to_string(i)).c_str());
		if (i) {
			ASSERT_EQ(key_link(chain[i - 1], chain[i]), 0) << i;
		}
	}
	key *top = ring("top");
	EXPECT_EQ(key_link(top, chain[2]), 0);
	EXPECT_EQ(key_link(top, chain[0]), -ELOOP);
	EXPECT_EQ(key_unlink(a, b), 0);
	EXPECT_EQ(key_unlink(a, b), -ENOENT);
	for (int i = 1; i < 8; i++)
		keyring_clear(chain[i - 1]);
	keyring_clear(top);
}

// A second key of the same type and description takes the first one's slot, quota unchanged.
TEST_F(KeysTest, SameNameLinkIsReplaced)
{
	as_user(1000);
	key *r = ring("replace", 0);
	key *k1 = keep(key_alloc(&key_type_user, "dup", 1000, 1000, current->cred, KEY_POS_ALL, 0));
	key *k2 = keep(key_alloc(&key_type_user, "dup", 1000, 1000, current->cred, KEY_POS_ALL, 0));
	ASSERT_EQ(key_instantiate_and_link(k1, "1", 1, r, nullptr), 0);
	unsigned short len = r->datalen;
	EXPECT_EQ(len, 16 + 4);
	ASSERT_EQ(key_instantiate_and_link(k2, "2", 1, r, nullptr), 0);
	EXPECT_EQ(r->datalen, len);
	EXPECT_EQ(r->payload.subscriptions->nkeys, 1);
	EXPECT_EQ(r->payload.subscriptions->keys[0], k2);
	EXPECT_EQ(key_instantiate_and_link(k2, "3", 1, nullptr, nullptr), -EBUSY);
	keyring_clear(r);
	EXPECT_EQ(r->datalen, 16);
}

// Only negative matches give ENOKEY, nothing gives EAGAIN; the seventh nested level is not
// searched.
TEST_F(KeysTest, SearchResults)
{
	key *top = ring("search");
	key *neg = keep(key_alloc(&key_type_user, "neg", 0, 0, &init_cred, KEY_POS_ALL, KEY_ALLOC_NOT_IN_QUOTA));
	ASSERT_EQ(key_negate_and_link(neg, 60, top, nullptr), 0);
	EXPECT_EQ(PTR_ERR(search(top, "neg")), -ENOKEY);
	EXPECT_EQ(PTR_ERR(search(top, "none")), -EAGAIN);
	EXPECT_EQ(key_validate(neg), 0);

	key *chain[7];
	key *parent = top;
	for (int i = 0; i < 7; i++) {
		chain[i] = ring(("n" + std::to_string(i)).c_str(), KEY_ALLOC_NOT_IN_QUOTA, parent);
		parent = chain[i];
	}
	ASSERT_GT(add(chain[5], "level6", "x"), 0);
	ASSERT_GT(add(chain[6], "level7", "x"), 0);
	key_ref_t found = search(top, "level6");
	ASSERT_FALSE(IS_ERR(found));
	EXPECT_TRUE(is_key_possessed(found));
	key_ref_put(found);
	EXPECT_EQ(PTR_ERR(search(top, "level7")), -EAGAIN);
	found = search(chain[0], "level7");
	ASSERT_FALSE(IS_ERR(found));
	key_ref_put(found);
	for (int i = 6; i >= 0; i--)
		keyring_clear(chain[i]);
	keyring_clear(top);
	settle();
}

// Reading returns the full size and copies as much as fits, cutting a serial short.
TEST_F(KeysTest, ReadKeyringShortBuffer)
{
	key *r = ring("read");
	long s1 = add(r, "one", "1");
	long s2 = add(r, "two", "2");
	ASSERT_GT(s1, 0);
	ASSERT_GT(s2, 0);
	unsigned char buf[8];
	memset(buf, 0xee, sizeof(buf));
	EXPECT_EQ(key_type_keyring.read(r, (char *)buf, 6), 8);
	key_serial_t got1;
	memcpy(&got1, buf, 4);
	EXPECT_EQ(got1, s1);
	EXPECT_EQ(memcmp(buf + 4, &s2, 2), 0);
	EXPECT_EQ(buf[6], 0xee);
	keyring_clear(r);
}

int revokes, destroys;
int count_instantiate(key *k, const void *, size_t) { k->payload.value = 7; return 0; }
void count_revoke(key *) { revokes++; }
void count_destroy(key *) { destroys++; }
int any_match(const key *, const void *) { return 1; }

key_type counted_type(const char *name)
{
	return key_type{
		.name = name, .def_datalen = 0, .instantiate = count_instantiate, .update = nullptr,
		.match = any_match, .revoke = count_revoke, .destroy = count_destroy, .describe = nullptr,
		.read = nullptr, .request_key = nullptr, .link = {},
	};
}

// The collector drops links to dead keys and leaves the survivors in reverse order.
TEST_F(KeysTest, CollectionReversesSurvivors)
{
	static key_type doomed = counted_type("doomed");
	ASSERT_EQ(register_key_type(&doomed), 0);
	key *r = ring("gc");
	key *k[4];
	for (int i = 0; i < 4; i++) {
		k[i] = keep(key_alloc(i == 1 ? &doomed : &key_type_user, ("g" + std::to_string(i)).c_str(),
				      0, 0, &init_cred, KEY_POS_ALL, KEY_ALLOC_NOT_IN_QUOTA));
		ASSERT_EQ(key_instantiate_and_link(k[i], "v", 1, r, nullptr), 0);
	}
	unregister_key_type(&doomed);
	keyring_gc(r, 0);
	keyring_list *l = r->payload.subscriptions;
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(l->nkeys, 3);
	EXPECT_EQ(l->keys[0], k[3]);
	EXPECT_EQ(l->keys[1], k[2]);
	EXPECT_EQ(l->keys[2], k[0]);
	EXPECT_EQ(l->maxkeys, 4);
	EXPECT_EQ(r->datalen, 16 + 3 * 4);
	keyring_clear(r);
}

// Revoking twice runs the type's revoke once; a withdrawn type's keys turn dead and have
// their payload destroyed once.
TEST_F(KeysTest, RevokeOnceAndTypeWithdrawal)
{
	static key_type counted = counted_type("counted");
	ASSERT_EQ(register_key_type(&counted), 0);
	EXPECT_EQ(register_key_type(&counted), -EEXIST);
	key *a = keep(key_alloc(&counted, "a", 0, 0, &init_cred, KEY_POS_ALL, KEY_ALLOC_NOT_IN_QUOTA));
	key *b = keep(key_alloc(&counted, "b", 0, 0, &init_cred, KEY_POS_ALL, KEY_ALLOC_NOT_IN_QUOTA));
	ASSERT_EQ(key_instantiate_and_link(a, nullptr, 0, nullptr, nullptr), 0);
	ASSERT_EQ(key_instantiate_and_link(b, nullptr, 0, nullptr, nullptr), 0);
	revokes = destroys = 0;
	key_revoke(a);
	key_revoke(a);
	EXPECT_EQ(revokes, 1);
	unregister_key_type(&counted);
	EXPECT_EQ(destroys, 2);
	EXPECT_EQ(a->type, &key_type_dead);
	EXPECT_TRUE(test_bit(KEY_FLAG_DEAD, &b->flags));
	EXPECT_EQ(key_validate(b), -EKEYREVOKED);
	key_type *t = key_type_lookup("counted");
	EXPECT_EQ(PTR_ERR(t), -ENOKEY);
	// The authorisation keys' type is never listed: no name reaches it.
	EXPECT_EQ(PTR_ERR(key_type_lookup(".request_key_auth")), -ENOKEY);
	settle();
	EXPECT_EQ(destroys, 2);
}

// A keyring is found by name unless revoked.
TEST_F(KeysTest, FindKeyringByName)
{
	key *r = ring("_named");
	key *found = find_keyring_by_name("_named", false);
	ASSERT_EQ(found, r);
	key_put(found);
	EXPECT_EQ(PTR_ERR(find_keyring_by_name("_unnamed", false)), -ENOKEY);
	key_revoke(r);
	EXPECT_EQ(PTR_ERR(find_keyring_by_name("_named", false)), -ENOKEY);
}

// The text of /proc/keys or /proc/key-users, read in small pieces.
std::string proc_text(const char *name)
{
	proc_dir_entry *de = proc_find_child(&proc_root, name, (unsigned)strlen(name));
	if (!de || !de->proc_fops)
		return "(none)";
	inode ino{};
	file filp{};
	EXPECT_EQ(de->proc_fops->open(&ino, &filp), 0);
	std::string out;
	char buf[40];
	ssize_t n;
	while ((n = seq_read(&filp, buf, sizeof(buf), &filp.f_pos)) > 0)
		out.append(buf, (size_t)n);
	de->proc_fops->release(&ino, &filp);
	return out;
}

std::string hex8(key_serial_t s)
{
	char b[16];
	snprintf(b, sizeof(b), "%08x", (unsigned)s);
	return b;
}

// Rows with their flags, expiry units and type descriptions; a key the reader may not view
// is left out; the owner records with their bounds.
TEST_F(KeysTest, ProcFiles)
{
	key *r = ring("procring");
	ASSERT_GT(add(r, "blob", "abc"), 0);
	struct Case {
		const char *desc;
		unsigned timeout;
		const char *shown;
	} cases[] = {
		{"t59", 59, "59s"},
		{"t90", 90, "1m"},
		{"t2h", 2 * 3600 + 5, "2h"},
		{"t8d", 8 * 86400, "1w"},
	};
	// The host clock stands still, so the time left is the timeout itself.
	for (const Case &c : cases) {
		key *k = keep(key_alloc(&key_type_user, c.desc, 0, 0, &init_cred, 0x3f010000, 0));
		ASSERT_EQ(key_negate_and_link(k, c.timeout, nullptr, nullptr), 0);
		char want[128];
		snprintf(want, sizeof(want), "%08x I--Q-N %5d %4s %08x %5d %5d %-9.9s %s: 0\n",
			 (unsigned)k->serial, 1, c.shown, 0x3f010000u, 0, 0, "user", c.desc);
		EXPECT_NE(proc_text("keys").find(want), std::string::npos) << want;
	}
	key *hidden = keep(key_alloc(&key_type_user, "hidden", 1000, 1000, &init_cred, 0x3f000000,
				     KEY_ALLOC_NOT_IN_QUOTA));
	std::string keys = proc_text("keys");
	EXPECT_EQ(keys.find(hex8(hidden->serial)), std::string::npos);
	EXPECT_NE(keys.find(hex8(r->serial) + " I-----     1 perm 1f3f0000     0     0 keyring   procring: 1/4\n"),
		  std::string::npos) << keys;

	// Root: its two boot keys and the six made here, five of them counted ("blob" and its 3
	// bytes, four descriptions of 4 bytes with their terminators).
	std::string users = proc_text("key-users");
	EXPECT_NE(users.find("    0:     9 8/8 5/200 24/20000\n"), std::string::npos) << users;
	EXPECT_NE(users.find(" 1000:     1 1/0 0/200 0/20000\n"), std::string::npos) << users;
}

// Another user name space: its uid 0 is not the owner of the host's keys (the other byte
// applies), owns its keys through its own quota record, and sees only that record.
TEST_F(KeysTest, OtherUserNamespace)
{
	cred inner = init_cred;
	get_uid(inner.user);
	get_group_info(inner.group_info);
	ASSERT_EQ(create_user_ns(&inner), 0);

	key *k = keep(key_alloc(&key_type_user, "host", 0, 0, &init_cred, KEY_USR_ALL | 0x01,
				KEY_ALLOC_NOT_IN_QUOTA));
	EXPECT_EQ(key_task_permission(make_key_ref(k, 0), &inner, KEY_VIEW), 0);
	EXPECT_EQ(key_task_permission(make_key_ref(k, 0), &inner, KEY_READ), -EACCES);

	key *mine = key_alloc(&key_type_user, "inner", 0, 0, &inner, KEY_USR_ALL, 0);
	ASSERT_FALSE(IS_ERR(mine));
	EXPECT_NE(mine->user, &root_key_user);
	EXPECT_EQ(mine->user->user_ns, inner.user->user_ns);
	EXPECT_EQ(root_key_user.qnkeys, 0);
	current->cred = &inner;
	EXPECT_EQ(proc_text("key-users"), "    0:     1 1/0 1/200 6/20000\n");
	std::string keys = proc_text("keys");
	current->cred = saved;
	EXPECT_NE(keys.find(hex8(mine->serial) + " ---Q--     1 perm 003f0000     0     0 user      inner: 0\n"),
		  std::string::npos) << keys;
	EXPECT_EQ(keys.find("host"), std::string::npos) << keys;

	key_put(mine);
	settle();
	free_uid(inner.user);
	put_group_info(inner.group_info);
	settle();
}

}  // namespace
