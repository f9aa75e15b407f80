// The IPC frame on the host: identifier and sequence hand-out, requested identifiers,
// get-by-key outcomes and permission checks on a bare registry; message blocks; the
// all-or-nothing semaphore step and the receive modes of message queues.
#include <gtest/gtest.h>

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipc.h>
#include <quorv/msg.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/sem.h>
#include <quorv/slab.h>

#include <cstring>
#include <vector>

#include "capable_host.h"

namespace {

struct TestObj {
	kern_ipc_perm perm;
	int size;
};

class IpcIds : public ::testing::Test {
protected:
	ipc_ids ids{};
	ipc_namespace ns{};
	cred caller{};
	const cred *saved = nullptr;
	std::vector<TestObj *> objs;

	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override
	{
		cred_init();
		ipc_init_ids(&ids);
		saved = current->cred;
		caller = init_cred;
		caller.euid = 100;
		caller.egid = caller.fsgid = 100;
		current->cred = &caller;
		host_set_capable(true);
	}
	void TearDown() override
	{
		for (TestObj *o : objs) {
			if (!o->perm.deleted) {
				ipc_lock_by_ptr(&o->perm);
				ipc_rmid(&ids, &o->perm);
				ipc_unlock(&o->perm);
			}
			ipc_rcu_putref(o);
		}
		idr_destroy(&ids.ipcs_idr);
		current->cred = saved;
		host_set_capable(true);
		rcu_barrier();
	}

	// Adds an object under the registry lock: its id, or the error.
	int add(s32 key, int mode, int reqid = -1, int limit = 128)
	{
		auto *o = static_cast<TestObj *>(ipc_rcu_alloc(sizeof(TestObj)));
		*o = {};
		o->perm.key = key;
		o->perm.mode = (u16)mode;
		idr_pre_get(&ids.ipcs_idr, GFP_KERNEL);
		int slot = ipc_addid(&ids, &o->perm, limit, reqid);
		if (slot < 0) {
			ipc_rcu_putref(o);
			return slot;
		}
		ipc_unlock(&o->perm);
		objs.push_back(o);
		return o->perm.id;
	}

	void remove(int id)
	{
		kern_ipc_perm *p = ipc_lock_check(&ids, id);
		ASSERT_FALSE(IS_ERR(p));
		ipc_rmid(&ids, p);
		ipc_unlock(p);
	}
};

// Creation through get-by-key remembers the size asked for, for more_checks.
int test_getnew(ipc_namespace *, ipc_params *params);
ipc_ids *getnew_ids;
int test_getnew(ipc_namespace *, ipc_params *params)
{
	auto *o = static_cast<TestObj *>(ipc_rcu_alloc(sizeof(TestObj)));
	*o = {};
	o->perm.key = params->key;
	o->perm.mode = (u16)(params->flg & 0777);
	o->size = params->u.nsems;
	int slot = ipc_addid(getnew_ids, &o->perm, 128, params->id);
	if (slot < 0) {
		ipc_rcu_putref(o);
		return slot;
	}
	int id = o->perm.id;
	ipc_unlock(&o->perm);
	return id;
}

int test_more_checks(kern_ipc_perm *perm, ipc_params *params)
{
	return reinterpret_cast<TestObj *>(perm)->size < params->u.nsems ? -EINVAL : 0;
}

const ipc_ops test_ops = {.getnew = test_getnew, .associate = nullptr, .more_checks = test_more_checks};

TEST_F(IpcIds, SequenceAdvancesWhateverTheSlotAndWraps)
{
	int a = add(0, 0600);
	EXPECT_EQ(a, 0);  // slot 0, sequence 0
	remove(a);
	int b = add(0, 0600);
	EXPECT_EQ(b, 1 * IPCMNI + 0);  // slot reused under the next sequence number
	EXPECT_EQ(PTR_ERR(ipc_lock_check(&ids, a)), -EIDRM);
	EXPECT_EQ(PTR_ERR(ipc_lock(&ids, 5)), -EINVAL);

	ids.seq = 65535;
	int c = add(0, 0600);
	EXPECT_EQ(c / IPCMNI, 65535);
	EXPECT_EQ(c % IPCMNI, 1);
	int d = add(0, 0600);
	EXPECT_EQ(d, 2);  // the counter wrapped to 0
	EXPECT_EQ(ipc_get_maxid(&ids), 2);
}

TEST_F(IpcIds, RequestedIdentifiersAndLimits)
{
	EXPECT_EQ(ipc_get_maxid(&ids), -1);
	// Lower slots free, yet exactly the requested one is taken, with its sequence.
	int want = 7 * IPCMNI + 5;
	EXPECT_EQ(add(0, 0600, want), want);
	EXPECT_EQ(add(0, 0600, want), -EEXIST);
	EXPECT_EQ(add(0, 0600, 7 * IPCMNI + 6), 7 * IPCMNI + 6);
	EXPECT_EQ(ipc_get_maxid(&ids), 6);
	EXPECT_EQ(add(0, 0600, -1, 2), -ENOSPC);
	EXPECT_EQ(add(0, 0600), 0);
}

TEST_F(IpcIds, GetByKeyOutcomes)
{
	getnew_ids = &ids;
	auto get = [&](s32 key, int flg, int n) {
		ipc_params p = {};
		p.key = key;
		p.flg = flg;
		p.u.nsems = n;
		p.id = -1;
		return ipcget(&ns, &ids, &test_ops, &p);
	};
	int priv1 = get(IPC_PRIVATE, 0600, 1);
	int priv2 = get(IPC_PRIVATE, 0600, 1);
	ASSERT_GE(priv1, 0);
	EXPECT_NE(priv1, priv2);  // a private key always creates

	EXPECT_EQ(get(0x42, 0600, 1), -ENOENT);
	int id = get(0x42, IPC_CREAT | 0640, 4);
	ASSERT_GE(id, 0);
	EXPECT_EQ(get(0x42, IPC_CREAT, 4), id);
	EXPECT_EQ(get(0x42, IPC_CREAT | IPC_EXCL, 4), -EEXIST);
	EXPECT_EQ(get(0x42, 0, 5), -EINVAL);  // the kind's own check

	// Another user: group read only.
	caller.euid = 200;
	host_set_capable(false);
	EXPECT_EQ(get(0x42, 0040, 1), id);
	EXPECT_EQ(get(0x42, 0020, 1), -EACCES);
	caller.egid = caller.fsgid = 300;
	EXPECT_EQ(get(0x42, 0004, 1), -EACCES);
	host_set_capable(true);
	EXPECT_EQ(get(0x42, 0004, 1), id);  // the owner-override capability

	for (int i : {priv1, priv2, id})
		remove(i);
}

TEST_F(IpcIds, OwnershipForRemovalAndPermissionRecords)
{
	int id = add(5, 0640);
	caller.euid = 200;
	host_set_capable(false);
	EXPECT_EQ(PTR_ERR(ipcctl_pre_down(&ids, id, IPC_RMID, nullptr, 0)), -EPERM);
	host_set_capable(true);  // the container administrator
	kern_ipc_perm *p = ipcctl_pre_down(&ids, id, IPC_RMID, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));

	ipc64_perm in = {};
	in.uid = 70000;
	in.gid = 9;
	in.mode = 01777;
	ipc_update_perm(&in, p);
	EXPECT_EQ(p->mode, 0777);
	ipc64_perm out64;
	kernel_to_ipc64_perm(p, &out64);
	ipc_perm out;
	ipc64_perm_to_ipc_perm(&out64, &out);
	EXPECT_EQ(out.uid, 65534);  // too large for the old record
	EXPECT_EQ(out.gid, 9);
	EXPECT_EQ(out.cuid, 100);
	ipc_unlock(p);
	up_write(&ids.rw_mutex);

	int cmd = IPC_STAT | IPC_64;
	EXPECT_EQ(ipc_parse_version(&cmd), IPC_64);
	EXPECT_EQ(cmd, IPC_STAT);
	EXPECT_EQ(ipc_parse_version(&cmd), IPC_OLD);
}

// Message text crosses block boundaries intact, and a failing copy is reported.
int copy_in(void *dst, int len, int offset, void *data)
{
	auto *src = static_cast<std::vector<char> *>(data);
	if (offset == 9999)
		return -1;
	memcpy(dst, src->data() + offset, (size_t)len);
	return 0;
}

int copy_out(void *src, int len, int offset, void *data)
{
	memcpy(static_cast<std::vector<char> *>(data)->data() + offset, src, (size_t)len);
	return 0;
}

int fail_second(void *, int, int offset, void *) { return offset ? -1 : 0; }

TEST(IpcMsg, BlocksHoldTheWholeText)
{
	for (int len : {0, 1, MSG_TEXT_FIRST, MSG_TEXT_FIRST + 1, MSG_TEXT_FIRST + MSG_TEXT_SEG + 7, 8192}) {
		std::vector<char> src((size_t)len + 1);
		for (int i = 0; i < len; i++)
			src[(size_t)i] = (char)(i * 7 + 3);
		msg_msg *m = sysv_msg_load(copy_in, len, &src);
		ASSERT_FALSE(IS_ERR(m)) << len;
		int blocks = 1;
		for (msg_msgseg *s = m->next; s; s = s->next)
			blocks++;
		EXPECT_EQ(blocks, len <= MSG_TEXT_FIRST ? 1 : 2 + (len - MSG_TEXT_FIRST - 1) / MSG_TEXT_SEG) << len;
		std::vector<char> back((size_t)len + 1);
		EXPECT_EQ(sysv_msg_store(m, copy_out, len, &back), 0);
		EXPECT_EQ(memcmp(src.data(), back.data(), (size_t)len), 0) << len;
		EXPECT_EQ(sysv_msg_store(m, fail_second, len, nullptr), len > MSG_TEXT_FIRST ? -1 : 0);
		free_msg(m);
	}
	std::vector<char> src(20000);
	EXPECT_EQ(PTR_ERR(sysv_msg_load(fail_second, 6000, &src)), -EFAULT);
}

TEST(IpcMsg, ReceiveModesPickTheRightMessage)
{
	struct Case {
		std::vector<long> types;
		long want;
		int flags;
		long expect;  // the type found, 0 for none
	};
	const Case cases[] = {
		{{7, 3, 2, 4}, -5, 0, 2},
		{{7, 3, 2, 4, 2}, -2, 0, 2},
		{{3, 3, 4}, 3, MSG_EXCEPT, 4},
		{{3, 3, 4}, 4, 0, 4},
		{{5, 1, 1}, -9, 0, 1},
		{{8, 9}, -5, 0, 0},
		{{8, 9}, 0, 0, 8},
	};
	for (const Case &c : cases) {
		list_head q;
		INIT_LIST_HEAD(&q);
		std::vector<msg_msg> msgs(c.types.size());
		for (size_t i = 0; i < c.types.size(); i++) {
			msgs[i] = {};
			msgs[i].m_type = c.types[i];
			list_add_tail(&msgs[i].m_list, &q);
		}
		long type = c.want;
		int mode = type == 0 ? SEARCH_ANY : type < 0 ? SEARCH_LESSEQUAL : (c.flags & MSG_EXCEPT) ? SEARCH_NOTEQUAL : SEARCH_EQUAL;
		if (type < 0)
			type = -type;
		msg_msg *m = msg_find(&q, type, mode);
		EXPECT_EQ(m ? m->m_type : 0, c.expect) << c.want;
		// The earliest of equal types wins.
		if (m && c.types.size() == 5) {
			EXPECT_EQ(m, &msgs[2]);
		}
	}
}

class SemStep : public ::testing::Test {
protected:
	struct {
		sem_array arr;
		sem vals[3];
	} s{};
	struct {
		sem_undo un;
		short adj[3];
	} u{};
	void SetUp() override
	{
		s.arr.sem_base = s.vals;
		s.arr.sem_nsems = 3;
		u.un.semadj = u.adj;
	}
	int values(int i) { return s.vals[i].semval; }
};

TEST_F(SemStep, AllOrNothing)
{
	s.vals[0].semval = 1;
	sembuf two[2] = {{0, -1, 0}, {1, -1, 0}};
	EXPECT_EQ(try_atomic_semop(&s.arr, two, 2, nullptr, 9), 1);  // second would block
	EXPECT_EQ(values(0), 1);
	two[1].sem_flg = IPC_NOWAIT;
	EXPECT_EQ(try_atomic_semop(&s.arr, two, 2, nullptr, 9), -EAGAIN);
	EXPECT_EQ(values(0), 1);

	sembuf zero = {0, 0, 0};
	EXPECT_EQ(try_atomic_semop(&s.arr, &zero, 1, nullptr, 9), 1);
	sembuf range[2] = {{2, 5, 0}, {0, 32767, 0}};
	EXPECT_EQ(try_atomic_semop(&s.arr, range, 2, nullptr, 9), -ERANGE);
	EXPECT_EQ(values(2), 0);

	sembuf ok[2] = {{0, -1, SEM_UNDO}, {2, 4, SEM_UNDO}};
	EXPECT_EQ(try_atomic_semop(&s.arr, ok, 2, &u.un, 9), 0);
	EXPECT_EQ(values(0), 0);
	EXPECT_EQ(values(2), 4);
	EXPECT_EQ(u.adj[0], 1);
	EXPECT_EQ(u.adj[2], -4);
	EXPECT_EQ(s.vals[2].sempid, 9);
	EXPECT_EQ(s.vals[1].sempid, 0);

	u.adj[1] = -32768;
	sembuf over = {1, 1, SEM_UNDO};
	EXPECT_EQ(try_atomic_semop(&s.arr, &over, 1, &u.un, 9), -ERANGE);  // adjustment out of range
	EXPECT_EQ(values(1), 0);
}

}  // namespace
