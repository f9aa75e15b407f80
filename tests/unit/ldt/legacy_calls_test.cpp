// The oldest i386 calling forms: records copied in and checked before anything is forwarded.
// The forwarded calls are recorded here.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/sys_i386.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/utsname.h>

namespace {
struct forwarded {
	const char *name;
	unsigned long args[6];
};
forwarded last;

// Returns 77, which is neither 0 nor a negative error, so a test can tell that the forwarded
// result came back unchanged. Arguments not given are stored as 0.
long record(const char *name, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0,
	    unsigned long e = 0, unsigned long f = 0)
{
	last = {name, {a, b, c, d, e, f}};
	return 77;
}
}  // namespace

extern "C" {
long sys_select(int n, void __user *inp, void __user *outp, void __user *exp, timeval __user *tvp)
{
	return record("select", n, (unsigned long)inp, (unsigned long)outp, (unsigned long)exp, (unsigned long)tvp);
}
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	return record("mmap", addr, len, prot, flags, fd, pgoff);
}
long sys_semtimedop(int semid, void __user *sops, unsigned nsops, const timespec __user *timeout)
{
	return record("semtimedop", semid, (unsigned long)sops, nsops, (unsigned long)timeout);
}
long sys_semget(int key, int nsems, int semflg) { return record("semget", key, nsems, semflg); }
long sys_semctl(int semid, int semnum, int cmd, unsigned long arg) { return record("semctl", semid, semnum, cmd, arg); }
long sys_msgsnd(int msqid, void __user *msgp, size_t msgsz, int msgflg)
{
	return record("msgsnd", msqid, (unsigned long)msgp, msgsz, msgflg);
}
long sys_msgrcv(int msqid, void __user *msgp, size_t msgsz, long msgtyp, int msgflg)
{
	return record("msgrcv", msqid, (unsigned long)msgp, msgsz, msgtyp, msgflg);
}
long sys_msgget(int key, int msgflg) { return record("msgget", key, msgflg); }
long sys_msgctl(int msqid, int cmd, void __user *buf) { return record("msgctl", msqid, cmd, (unsigned long)buf); }
// Unlike the other recorders this one returns 0 and delivers the address through raddr, because
// the caller has to store that address for the user.
long do_shmat(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr)
{
	*raddr = 0x40000000;
	record("shmat", shmid, (unsigned long)shmaddr, shmflg);
	return 0;
}
long sys_shmdt(char __user *shmaddr) { return record("shmdt", (unsigned long)shmaddr); }
long sys_shmget(int key, size_t size, int flag) { return record("shmget", key, size, flag); }
long sys_shmctl(int shmid, int cmd, void __user *buf) { return record("shmctl", shmid, cmd, (unsigned long)buf); }
}

namespace {

class Legacy : public ::testing::Test {
protected:
	void SetUp() override { last = {"none", {}}; }
};

TEST_F(Legacy, MmapRecordNeedsAPageAlignedOffset)
{
	// 4097 is one byte past a page boundary, so it has no whole page number.
	mmap_arg_struct a = {0x1000, 0x2000, 3, 0x22, 5, 4097};
	EXPECT_EQ(old_mmap(&a), -EINVAL);
	EXPECT_STREQ(last.name, "none");
	a.offset = 8192;
	EXPECT_EQ(old_mmap(&a), 77);
	EXPECT_STREQ(last.name, "mmap");
	// The byte offset becomes a page offset: 8192 / 4096 = 2.
	EXPECT_EQ(last.args[5], 2u);  // file page 2
	EXPECT_EQ(last.args[4], 5u);
	EXPECT_EQ(old_mmap((mmap_arg_struct *)16), -EFAULT);
}

TEST_F(Legacy, SelectRecordIsUnpacked)
{
	// Only the record itself is read; the pointers inside it are made-up values that must arrive
	// untouched.
	sel_arg_struct a = {3, (void *)0x100, (void *)0x200, (void *)0x300, (timeval *)0x400};
	EXPECT_EQ(old_select(&a), 77);
	EXPECT_EQ(last.args[0], 3u);
	EXPECT_EQ(last.args[4], 0x400u);
	EXPECT_EQ(old_select((sel_arg_struct *)16), -EFAULT);
}

TEST_F(Legacy, IpcSelectsByTheLowHalfAndChecksItsRecords)
{
	EXPECT_EQ(sys_ipc(0, 0, 0, 0, nullptr, 0), -ENOSYS);
	EXPECT_EQ(sys_ipc(25, 0, 0, 0, nullptr, 0), -ENOSYS);
	// The low 16 bits choose the call and the high half carries a version; 7 names no call
	// whatever the version.
	EXPECT_EQ(sys_ipc(0x10000 | 7, 0, 0, 0, nullptr, 0), -ENOSYS);
	EXPECT_STREQ(last.name, "none");
	EXPECT_EQ(sys_ipc(0x10001, 4, 2, 0, (void *)0x500, 0), 77);
	EXPECT_STREQ(last.name, "semtimedop");
	EXPECT_EQ(last.args[3], 0u);  // no time-out
	// SEMCTL's last argument is read through the pointer, so null is refused and the value of
	// word, not its address, is forwarded.
	EXPECT_EQ(sys_ipc(SEMCTL, 1, 2, 3, nullptr, 0), -EINVAL);
	unsigned long word = 0xabcd;
	EXPECT_EQ(sys_ipc(SEMCTL, 1, 2, 3, &word, 0), 77);
	EXPECT_EQ(last.args[3], 0xabcdu);
	EXPECT_EQ(sys_ipc(MSGRCV, 1, 64, 0, nullptr, 0), -EINVAL);
	// In version 0 the buffer and the message type come packed in this record. The negative type
	// must keep its sign, hence the cast to long below.
	ipc_kludge k = {(void *)0x600, -5};
	EXPECT_EQ(sys_ipc(MSGRCV, 1, 64, 2, &k, 0), 77);
	EXPECT_EQ(last.args[1], 0x600u);
	EXPECT_EQ((long)last.args[3], -5);
	// With version 1 the pointer is the buffer itself and the type is the last argument, 9.
	EXPECT_EQ(sys_ipc(0x10000 | MSGRCV, 1, 64, 2, (void *)0x700, 9), 77);
	EXPECT_EQ(last.args[1], 0x700u);
	EXPECT_EQ(last.args[3], 9u);
}

TEST_F(Legacy, ShmatStoresTheAddressOrRefusesTheKernelFormToUsers)
{
	unsigned long where = 0;
	EXPECT_EQ(sys_ipc(SHMAT, 1, 0, (int)(unsigned long)&where, nullptr, 0), 0);
	EXPECT_EQ(where, 0x40000000u);
	// The attach succeeds, but its address cannot be stored at 16.
	EXPECT_EQ(sys_ipc(SHMAT, 1, 0, 16, nullptr, 0), -EFAULT);
	thread_info *ti = current_thread_info();
	unsigned long saved = ti->addr_limit;
	// Under the user limit version 1 is refused. The old limit goes back afterwards, or later
	// tests would run with this one.
	ti->addr_limit = USER_ADDR_LIMIT;
	EXPECT_EQ(sys_ipc(0x10000 | SHMAT, 1, 0, (int)(unsigned long)&where, nullptr, 0), -EINVAL);
	ti->addr_limit = saved;
}

TEST_F(Legacy, OlderUnameLayoutsTruncateAndTerminate)
{
	new_utsname *u = &current->nsproxy->uts_ns->name;
	// u points into the live namespace, so the names are saved here and written back at the end.
	new_utsname saved = *u;
	strcpy(u->nodename, "ninechars");
	oldold_utsname o;
	// Filled with non-zero bytes, so a terminator found later must have been written by the call.
	memset(&o, 0x7f, sizeof(o));
	EXPECT_EQ(sys_olduname(&o), 0);
	// The oldest layout keeps eight characters and a terminator, which cuts the nine-character
	// name; the next one holds it whole.
	EXPECT_STREQ(o.nodename, "ninechar");
	EXPECT_EQ(strncmp(o.sysname, u->sysname, 8), 0);
	old_utsname n;
	EXPECT_EQ(sys_uname(&n), 0);
	EXPECT_STREQ(n.nodename, "ninechars");
	EXPECT_STREQ(n.machine, u->machine);
	EXPECT_EQ(sys_uname(nullptr), -EFAULT);
	EXPECT_EQ(sys_olduname(nullptr), -EFAULT);
	EXPECT_EQ(sys_olduname((oldold_utsname *)~0UL), -EFAULT);  // wraps
	*u = saved;
}

}  // namespace
