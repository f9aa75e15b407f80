// The capability calls and the capability model on the boot task: record versions, the set
// rules, the prctl controls, strict secure computing, file capabilities and the mapping floor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seccomp.h>
#include <quorv/security.h>
#include <quorv/syscalls.h>

namespace {

// Word 0 of a set holds capabilities 0 to 31 and word 1 those from 32 up, so the pair names 0 to
// 33. That makes 34 the first number the bounding-set controls refuse.
constexpr u32 all0 = 0xffffffffu;
constexpr u32 all1 = 0x3u;  // capabilities 32 and 33

// Each test acts on the real `current` task through the process-wide `init_cred`, so SetUp and
// TearDown must put back whatever a test can change there. The hardware `cr4` is not among it: a
// test that reads it zeroes it first.
class CapTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		cred_init();
		// The credential pointers below are assigned without taking references, so the counts are
		// set by hand. Otherwise references dropped by an earlier test's commits would carry over.
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		init_groups.usage.counter = 2;
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		// Strict mode cannot be entered twice, so a leftover value here would make the secure
		// computing test fail.
		current->seccomp = 0;
	}
	void TearDown() override
	{
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->seccomp = 0;
		// Entering strict mode also sets these two thread flags. They live apart from
		// `current->seccomp` and need clearing on their own; THR_NOTSC left set would make the
		// time-stamp test start in the wrong mode.
		current_thread_info()->flags &= ~((1UL << THR_SECCOMP) | (1UL << THR_NOTSC));
		// Waits for queued RCU callbacks, so that a deferred release from one test does not run
		// during the next.
		rcu_barrier();
	}

	// The caller's sets; securebits too.
	void become(kernel_cap_t eff, kernel_cap_t perm, kernel_cap_t inh, kernel_cap_t bset, unsigned secure = 0)
	{
		// Installs the sets directly through `commit_creds`, past the rules of capset, so a test
		// can start from any state. The commit consumes the prepared reference and replaces
		// `current->cred`; read that pointer again after each call. A failed ASSERT leaves only
		// this helper, not the calling test.
		cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		c->cap_effective = eff;
		c->cap_permitted = perm;
		c->cap_inheritable = inh;
		c->cap_bset = bset;
		c->securebits = secure;
		ASSERT_EQ(commit_creds(c), 0);
	}
	// The outer braces build the struct and the inner ones its word array; `hi` defaults to no
	// capability above 31.
	static kernel_cap_t caps(u32 lo, u32 hi = 0) { return {{lo, hi}}; }
};

TEST_F(CapTest, CapgetAnswersPerVersion)
{
	// All three sets differ in the low word and in the high word, so a mixed-up field or element
	// shows as a wrong value.
	become(caps(0x11, 0x1), caps(0x33, 0x3), caps(0x2, 0x2), caps(all0, all1));
	struct {
		u32 version;
		long result;
		int elements;
	} cases[] = {
		{CAP_VERSION_3, 0, 2},
		{CAP_VERSION_2, 0, 2},
		{CAP_VERSION_1, 0, 1},
		{0x12345678, -EINVAL, 0},
	};
	for (auto &k : cases) {
		__user_cap_header_struct hdr = {k.version, 0};
		__user_cap_data_struct data[3];
		// The fill pattern marks what the call did not write. Version 1 fills one element and
		// leaves `data[1]` alone; versions 2 and 3 fill two, and the third must survive in each
		// case.
		memset(data, 0xa5, sizeof(data));
		EXPECT_EQ(sys_capget(&hdr, data), k.result) << std::hex << k.version;
		if (k.result) {
			// An unknown version is answered with the current one.
			EXPECT_EQ(hdr.version, (u32)CAP_VERSION_3);
			continue;
		}
		EXPECT_EQ(data[0].effective, 0x11u);
		EXPECT_EQ(data[0].permitted, 0x33u);
		EXPECT_EQ(data[0].inheritable, 0x2u);
		if (k.elements == 2) {
			EXPECT_EQ(data[1].effective, 0x1u);
			EXPECT_EQ(data[1].permitted, 0x3u);
			EXPECT_EQ(data[1].inheritable, 0x2u);
		} else {
			// Nothing is written past the one element.
			EXPECT_EQ(data[1].effective, 0xa5a5a5a5u);
		}
		EXPECT_EQ(data[2].effective, 0xa5a5a5a5u);
	}
}

TEST_F(CapTest, CapgetAndCapsetCheckTheHeader)
{
	__user_cap_data_struct data[2] = {};
	// A negative process id is refused as invalid before any record is written for it.
	__user_cap_header_struct neg = {CAP_VERSION_3, -1};
	EXPECT_EQ(sys_capget(&neg, data), -EINVAL);
	// Address 8 stands in for a user pointer that cannot be accessed; the call must report the
	// fault instead of crashing.
	auto *bad_hdr = reinterpret_cast<__user_cap_header_struct *>(8);
	EXPECT_EQ(sys_capget(bad_hdr, data), -EFAULT);
	EXPECT_EQ(sys_capset(bad_hdr, data), -EFAULT);
	__user_cap_header_struct ok = {CAP_VERSION_3, 0};
	// The header is good here, so the error can only come from storing the data records.
	EXPECT_EQ(sys_capget(&ok, reinterpret_cast<__user_cap_data_struct *>(8)), -EFAULT);
	// Only the caller's own sets can change.
	__user_cap_header_struct other = {CAP_VERSION_3, 12345};
	EXPECT_EQ(sys_capset(&other, data), -EPERM);
	// capset, like capget, writes the current version into the header even though it fails, which
	// lets a caller probe for it.
	__user_cap_header_struct unknown = {7, 0};
	EXPECT_EQ(sys_capset(&unknown, data), -EINVAL);
	EXPECT_EQ(unknown.version, (u32)CAP_VERSION_3);
}

TEST_F(CapTest, LegacyCapsetClearsTheUpperCapabilities)
{
	// Starting with every bit set in both words proves that the zeros found later were written by
	// the call.
	become(caps(all0, all1), caps(all0, all1), caps(all0, all1), caps(all0, all1));
	__user_cap_header_struct hdr = {CAP_VERSION_1, 0};
	// The record order is effective, permitted, inheritable. A version 1 call carries only this
	// one element, so word 1 of each set is taken as zero.
	__user_cap_data_struct data = {0x7, 0xf, 0x3};
	ASSERT_EQ(sys_capset(&hdr, &data), 0);
	const cred *c = current->cred;
	EXPECT_EQ(c->cap_effective.cap[0], 0x7u);
	EXPECT_EQ(c->cap_permitted.cap[0], 0xfu);
	EXPECT_EQ(c->cap_inheritable.cap[0], 0x3u);
	EXPECT_EQ(c->cap_effective.cap[1], 0u);
	EXPECT_EQ(c->cap_permitted.cap[1], 0u);
	EXPECT_EQ(c->cap_inheritable.cap[1], 0u);
}

TEST_F(CapTest, CapsetRulesRefuseRaisingAndChangeNothing)
{
	// Permitted 0..7, inheritable 1, bounding all but 5; no CAP_SETPCAP in effect.
	kernel_cap_t perm = caps(0xff), inh = caps(0x2), bset = caps(all0 & ~0x20u, all1);
	// The fields run effective, inheritable, permitted, the argument order of `cap_capset` and not
	// that of the user record. As an example, inheritable 0x102 asks for bit 8, which is in
	// neither the old inheritable 0x2 nor the permitted 0xff, so it is refused.
	struct {
		const char *what;
		kernel_cap_t eff, inh, perm;
		long result;
	} cases[] = {
		{"lower everything", caps(0x1), caps(0x2), caps(0x1), 0},
		{"inheritable beyond permitted needs SETPCAP", caps(0), caps(0x102), caps(0xff), -EPERM},
		{"permitted grows", caps(0), caps(0x2), caps(0x1ff), -EPERM},
		{"effective beyond permitted", caps(0x10), caps(0x2), caps(0x0f), -EPERM},
		{"keep as is", caps(0xff), caps(0x2), caps(0xff), 0},
	};
	for (auto &k : cases) {
		// The start state is rebuilt for each case because a successful one lowers the sets: after
		// the first, permitted is 0x1 and could not grow back to 0xff.
		become(caps(0xff & ~(1u << CAP_SETPCAP)), perm, inh, bset);
		const cred *before = current->cred;
		__user_cap_header_struct hdr = {CAP_VERSION_3, 0};
		// Permitted and inheritable swap places here to match the user record; the second element
		// asks for nothing above capability 31.
		__user_cap_data_struct data[2] = {{k.eff.cap[0], k.perm.cap[0], k.inh.cap[0]}, {0, 0, 0}};
		EXPECT_EQ(sys_capset(&hdr, data), k.result) << k.what;
		if (k.result) {
			// Comparing pointers is stricter than comparing sets: a refused call must not install
			// even an equal copy.
			EXPECT_EQ(current->cred, before) << k.what;
			continue;
		}
		EXPECT_EQ(current->cred->cap_permitted.cap[0], k.perm.cap[0]) << k.what;
		EXPECT_EQ(current->cred->cap_effective.cap[0], k.eff.cap[0]) << k.what;
	}
	// With CAP_SETPCAP the inheritable set may go beyond the permitted one, but never leave
	// the bounding set.
	become(caps(1u << CAP_SETPCAP), caps(0x1ff), inh, bset);
	const cred *old = current->cred;
	// `i10` adds bit 10, which lies outside permitted 0x1ff but inside the bounding set, so it
	// passes. `i5` adds bit 5, which is permitted but missing from the bounding set, so it fails.
	kernel_cap_t e = caps(0), i10 = caps(0x402), i5 = caps(0x22), p = caps(0x1ff);
	cred *n = prepare_creds();
	EXPECT_EQ(cap_capset(n, old, &e, &i10, &p), 0);
	EXPECT_EQ(cap_capset(n, old, &e, &i5, &p), -EPERM);
	// `cap_capset` only fills the prepared copy, which is never committed and has to be dropped
	// here.
	abort_creds(n);
}

TEST_F(CapTest, BoundingSetControls)
{
	become(caps(1u << CAP_SETPCAP), caps(1u << CAP_SETPCAP), caps(0), caps(all0, all1));
	// Option 23 tells whether a capability is in the bounding set and option 24 drops it. Dropping
	// one must leave the others in place, hence the later look at CAP_MAC_ADMIN.
	EXPECT_EQ(sys_prctl(23, CAP_SYS_ADMIN, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(23, 34, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(24, 34, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(24, CAP_SYS_ADMIN, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(23, CAP_SYS_ADMIN, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(23, CAP_MAC_ADMIN, 0, 0, 0), 1);
	// Fills the bounding set again and takes CAP_SETPCAP away, so the refused drop must leave the
	// answer at 1.
	become(caps(0), caps(0), caps(0), caps(all0, all1));
	EXPECT_EQ(sys_prctl(24, CAP_MAC_ADMIN, 0, 0, 0), -EPERM);
	EXPECT_EQ(sys_prctl(23, CAP_MAC_ADMIN, 0, 0, 0), 1);
}

TEST_F(CapTest, SecureBitsAndKeepCaps)
{
	constexpr unsigned keep = 1u << SECURE_KEEP_CAPS, keep_locked = 1u << SECURE_KEEP_CAPS_LOCKED;
	become(caps(1u << CAP_SETPCAP), caps(1u << CAP_SETPCAP), caps(0), caps(all0, all1));
	// Options 7 and 8 read and set the keep-caps flag alone, while 27 and 28 read and set the
	// whole securebits word. Both pairs work on the same bits, so a change through one shows in
	// the other.
	EXPECT_EQ(sys_prctl(7, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(8, 2, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(8, 1, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(7, 0, 0, 0, 0), 1);
	EXPECT_EQ(sys_prctl(27, 0, 0, 0, 0), (long)keep);
	// Bits above 5 are refused; locking keep-caps freezes it.
	EXPECT_EQ(sys_prctl(28, 0x40, 0, 0, 0), -EPERM);
	EXPECT_EQ(sys_prctl(28, keep | keep_locked, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(28, keep_locked, 0, 0, 0), -EPERM);  // a locked flag changes
	EXPECT_EQ(sys_prctl(28, keep, 0, 0, 0), -EPERM);  // a lock is cleared
	// The lock holds for the single-flag control too, not only for writes of the whole word.
	EXPECT_EQ(sys_prctl(8, 0, 0, 0, 0), -EPERM);
	EXPECT_EQ(sys_prctl(28, keep | keep_locked | 1, 0, 0, 0), 0);  // unlocked flags still move
	EXPECT_EQ(sys_prctl(27, 0, 0, 0, 0), (long)(keep | keep_locked | 1));
	// Without CAP_SETPCAP nothing may be set.
	become(caps(0), caps(0), caps(0), caps(all0, all1));
	// `become` has just reset securebits to 0, so this write would change nothing; it is refused
	// for the missing capability alone.
	EXPECT_EQ(sys_prctl(28, 0, 0, 0, 0), -EPERM);
}

TEST_F(CapTest, StrictSecureComputingIsEnteredOnce)
{
	EXPECT_EQ(sys_prctl(21, 0, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(22, 2, 0, 0, 0), -EINVAL);
	EXPECT_EQ(current->seccomp, 0);
	// Zeroed first, so that the TSD bit found below must come from entering strict mode.
	host_cpu().cr4 = 0;
	EXPECT_EQ(sys_prctl(22, 1, 0, 0, 0), 0);
	EXPECT_EQ(sys_prctl(21, 0, 0, 0, 0), 1);
	EXPECT_TRUE(current_thread_info()->flags & (1UL << THR_SECCOMP));
	// Reading the time-stamp counter faults from now on.
	EXPECT_TRUE(current_thread_info()->flags & (1UL << THR_NOTSC));
	EXPECT_TRUE(host_cpu().cr4 & X86_CR4_TSD);
	EXPECT_EQ(sys_prctl(22, 1, 0, 0, 0), -EPERM);
}

TEST_F(CapTest, TimeStampCounterMode)
{
	host_cpu().cr4 = 0;
	unsigned mode = 0;
	EXPECT_EQ(sys_prctl(25, (unsigned long)&mode, 0, 0, 0), 0);
	// Option 25 stores the mode at the given address and does not return it. The first answer
	// relies on THR_NOTSC being clear when the test starts.
	EXPECT_EQ(mode, (unsigned)PR_TSC_ENABLE);
	EXPECT_EQ(sys_prctl(26, 3, 0, 0, 0), -EINVAL);
	EXPECT_EQ(sys_prctl(26, PR_TSC_SIGSEGV, 0, 0, 0), 0);
	// With TSD set in CR4 the processor faults on reading the counter outside ring 0, so the mode
	// must reach the register and not just the thread flags.
	EXPECT_TRUE(host_cpu().cr4 & X86_CR4_TSD);
	EXPECT_EQ(sys_prctl(25, (unsigned long)&mode, 0, 0, 0), 0);
	EXPECT_EQ(mode, (unsigned)PR_TSC_SIGSEGV);
	EXPECT_EQ(sys_prctl(26, PR_TSC_ENABLE, 0, 0, 0), 0);
	EXPECT_FALSE(host_cpu().cr4 & X86_CR4_TSD);
	EXPECT_EQ(sys_prctl(25, 8, 0, 0, 0), -EFAULT);
}

// A file whose capability attribute the test chooses.
struct FileCaps {
	// The state is static because `getxattr` is a plain function pointer and gets no FileCaps
	// object. All instances share it, and the constructor resets only `removed`; choose an
	// attribute with `set` or `attr_len` before each use.
	static inline unsigned char attr[32];
	static inline ssize_t attr_len;  // negative: the error getxattr gives
	static inline int removed;

	static ssize_t getxattr(dentry *, const char *name, void *buf, size_t size)
	{
		if (strcmp(name, XATTR_NAME_CAPS) != 0)
			return -ENODATA;
		// This must come before the size comparison: a negative length cast to `size_t` would be
		// huge and turn every error into -ERANGE.
		if (attr_len < 0)
			return attr_len;
		// A null buffer asks only for the length.
		if (!buf)
			return attr_len;
		if ((size_t)attr_len > size)
			return -ERANGE;
		memcpy(buf, attr, attr_len);
		return attr_len;
	}
	static int removexattr(dentry *, const char *) { return ++removed, 0; }

	inode_operations ops{};
	inode in{};
	dentry d{};
	// Links dentry, inode and operations by pointers into this same object, so it has to stay in
	// place while in use; a copy would still point at the original.
	FileCaps()
	{
		ops.getxattr = getxattr;
		ops.removexattr = removexattr;
		in.i_op = &ops;
		d.d_inode = &in;
		removed = 0;
	}
	void set(std::initializer_list<u32> words)
	{
		// Words are stored in host byte order, and at most eight fit in `attr`. An empty list
		// gives an attribute of length zero, which is not the same as having none.
		attr_len = 0;
		for (u32 w : words) {
			memcpy(attr + attr_len, &w, 4);
			attr_len += 4;
		}
	}
};

TEST_F(CapTest, FileCapabilitiesAreCheckedByRevisionAndLength)
{
	FileCaps f;
	cpu_vfs_cap_data out;
	struct {
		const char *what;
		std::initializer_list<u32> words;
		int result;
	} cases[] = {
		{"revision 1", {VFS_CAP_REVISION_1 | VFS_CAP_FLAGS_EFFECTIVE, 0x21, 0x4}, 0},
		{"revision 2", {VFS_CAP_REVISION_2, 0x21, 0x4, 0x1, 0x2}, 0},
		{"16 bytes", {VFS_CAP_REVISION_2, 0x21, 0x4, 0x1}, -EINVAL},
		{"revision 1 with 20 bytes", {VFS_CAP_REVISION_1, 0x21, 0x4, 0x1, 0x2}, -EINVAL},
		{"unknown revision", {0x03000000, 0x21, 0x4, 0x1, 0x2}, -EINVAL},
		{"too short", {}, -EINVAL},
	};
	// Revision 1 takes three words, 12 bytes, and revision 2 takes five, 20 bytes. Four words fit
	// neither, and a valid length under the wrong revision is refused as well.
	for (auto &k : cases) {
		f.set(k.words);
		memset(&out, 0x5a, sizeof(out));
		EXPECT_EQ(get_vfs_caps_from_disk(&f.d, &out), k.result) << k.what;
		if (k.result)
			continue;
		EXPECT_EQ(out.permitted.cap[0], 0x21u) << k.what;
		EXPECT_EQ(out.inheritable.cap[0], 0x4u) << k.what;
	}
	// After the revision word come permitted and inheritable for word 0, then the same pair for
	// word 1, so 0x1 and 0x2 land in `cap[1]`.
	f.set({VFS_CAP_REVISION_2, 0x21, 0x4, 0x1, 0x2});
	ASSERT_EQ(get_vfs_caps_from_disk(&f.d, &out), 0);
	EXPECT_EQ(out.permitted.cap[1], 0x1u);
	EXPECT_EQ(out.inheritable.cap[1], 0x2u);
	EXPECT_EQ(cap_inode_need_killpriv(&f.d), 1);
	EXPECT_EQ(cap_inode_killpriv(&f.d), 0);
	EXPECT_EQ(f.removed, 1);

	// No attribute, or no support, is no file capabilities; the record is cleared.
	for (ssize_t err : {(ssize_t)-ENODATA, (ssize_t)-EOPNOTSUPP}) {
		// Both errors come back as -ENODATA, and the 0x5a fill shows that the record is zeroed
		// even on this failure.
		FileCaps::attr_len = err;
		memset(&out, 0x5a, sizeof(out));
		EXPECT_EQ(get_vfs_caps_from_disk(&f.d, &out), -ENODATA);
		EXPECT_EQ(out.permitted.cap[0], 0u);
		EXPECT_EQ(cap_inode_need_killpriv(&f.d), 0);
	}
	// A dentry without an inode has nowhere to read an attribute from and counts as having none.
	dentry negative{};
	EXPECT_EQ(get_vfs_caps_from_disk(&negative, &out), -ENODATA);
}

// An exec by a caller with the given uid and the boot capabilities' bounding set: the
// credentials prepared for the new program as set-id handling leaves them.
struct ExecCase {
	const char *what;
	u32 uid;  // the caller's ids
	u32 new_euid;  // the program's effective uid (0 for a set-user-id-root file)
	std::initializer_list<u32> file;  // the capability attribute; empty for none
	u32 bset0;  // the caller's bounding set, word 0
	int unsafe;
	int result;
	// Compared only when `result` is 0; `euid_after` is expected in the saved and file system ids
	// as well.
	u32 permitted0, effective0, euid_after;
};

TEST_F(CapTest, ExecSetsFollowFileCapabilitiesAndRoot)
{
	constexpr u32 eff = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
	// In the bounding-set case the file grants 0x21 but the mask ~0x20 leaves 0x01. Because the
	// file is marked effective, losing bit 5 fails the exec instead of running the program with
	// less. Under a tracer, the set-user-id caller gains nothing and falls back to uid 100.
	const ExecCase cases[] = {
		{"root, no file capabilities", 0, 0, {}, all0, 0, 0, all0, all0, 0},
		{"user, no file capabilities", 100, 100, {}, all0, 0, 0, 0, 0, 100},
		{"user, effective file capabilities", 100, 100, {eff, 0x21, 0, 0, 0}, all0, 0, 0, 0x21, 0x21, 100},
		{"user, permitted-only file capabilities", 100, 100, {VFS_CAP_REVISION_2, 0x21, 0, 0, 0}, all0, 0, 0,
		 0x21, 0, 100},
		{"bounding set withholds an effective one", 100, 100, {eff, 0x21, 0, 0, 0}, ~0x20u, 0, -EPERM, 0, 0, 100},
		{"bad attribute", 100, 100, {VFS_CAP_REVISION_2, 0x21, 0, 0}, all0, 0, -EINVAL, 0, 0, 100},
		{"set-user-id root", 100, 0, {}, all0, 0, 0, all0, all0, 0},
		{"set-user-id root with effective file capabilities", 100, 0, {eff, 0x21, 0, 0, 0}, all0, 0, 0, 0x21,
		 0x21, 0},
		{"set-user-id root under a tracer", 100, 0, {}, all0, BINPRM_UNSAFE_PTRACE, 0, 0, 0, 100},
	};
	for (const ExecCase &k : cases) {
		cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		c->uid = c->euid = c->suid = c->fsuid = k.uid;
		c->cap_bset = caps(k.bset0, all1);
		c->cap_inheritable = {};
		c->cap_permitted = c->cap_effective = k.uid ? kernel_cap_t{} : caps(all0, all1);
		// Set on purpose, so that the check after the call shows exec clearing it.
		c->securebits = 1u << SECURE_KEEP_CAPS;
		ASSERT_EQ(commit_creds(c), 0);

		FileCaps f;
		// An empty list here means no attribute. Passing it to `set` would give a zero-length one,
		// which is refused with -EINVAL.
		if (k.file.size())
			f.set(k.file);
		else
			FileCaps::attr_len = -ENODATA;
		file exe{};
		exe.f_path.dentry = &f.d;
		quorv_binprm bprm{};
		bprm.file = &exe;
		bprm.filename = "/bin/prog";
		bprm.unsafe = k.unsafe;
		// Starts as a copy of the caller's credentials just committed; only the effective uid is
		// then changed, as set-id handling would.
		bprm.cred = prepare_creds();
		bprm.cred->euid = k.new_euid;
		// Emptied for each case, so a message found below belongs to this exec.
		host_log_clear();

		EXPECT_EQ(cap_bprm_set_creds(&bprm), k.result) << k.what;
		if (!k.result) {
			EXPECT_EQ(bprm.cred->cap_permitted.cap[0], k.permitted0) << k.what;
			EXPECT_EQ(bprm.cred->cap_effective.cap[0], k.effective0) << k.what;
			EXPECT_EQ(bprm.cred->euid, k.euid_after) << k.what;
			EXPECT_EQ(bprm.cred->suid, k.euid_after) << k.what;
			EXPECT_EQ(bprm.cred->fsuid, k.euid_after) << k.what;
			EXPECT_FALSE(bprm.cred->securebits & (1u << SECURE_KEEP_CAPS)) << k.what;
		}
		if (k.result == -EINVAL) {
			EXPECT_NE(host_log().find("get_file_caps: get_vfs_caps_from_disk returned -22 for /bin/prog"),
				  std::string::npos);
		}
		abort_creds(bprm.cred);
	}
	// File capabilities are ignored on a file system mounted without set-id.
	cred *c = prepare_creds();
	c->uid = c->euid = 100;
	c->cap_permitted = c->cap_effective = {};
	ASSERT_EQ(commit_creds(c), 0);
	FileCaps f;
	// The same attribute gave uid 100 permitted 0x21 in the table above; with the mount flag it
	// must give 0.
	f.set({eff, 0x21, 0, 0, 0});
	vfsmount mnt{};
	mnt.mnt_flags = MNT_NOSUID;
	file exe{};
	exe.f_path = {&mnt, &f.d};
	quorv_binprm bprm{};
	bprm.file = &exe;
	bprm.filename = "/bin/prog";
	bprm.cred = prepare_creds();
	EXPECT_EQ(cap_bprm_set_creds(&bprm), 0);
	EXPECT_EQ(bprm.cred->cap_permitted.cap[0], 0u);
	abort_creds(bprm.cred);
}

TEST_F(CapTest, SecurityAttributesNeedPrivilege)
{
	become(caps(0), caps(0), caps(0), caps(all0, all1));
	// The null dentry will do because these answers depend on the attribute name and the caller's
	// capabilities.
	EXPECT_EQ(cap_inode_setxattr(nullptr, "security.capability", nullptr, 0, 0), -EPERM);
	EXPECT_EQ(cap_inode_setxattr(nullptr, "security.other", nullptr, 0, 0), -EPERM);
	EXPECT_EQ(cap_inode_removexattr(nullptr, "user.note"), 0);
	become(caps(1u << CAP_VE_ADMIN), caps(1u << CAP_VE_ADMIN), caps(0), caps(all0, all1));
	// CAP_VE_ADMIN covers other names under "security." but not the capability attribute, which
	// needs CAP_SETFCAP.
	EXPECT_EQ(cap_inode_setxattr(nullptr, "security.other", nullptr, 0, 0), 0);
	EXPECT_EQ(cap_inode_setxattr(nullptr, "security.capability", nullptr, 0, 0), -EPERM);
	become(caps(1u << CAP_SETFCAP), caps(1u << CAP_SETFCAP), caps(0), caps(all0, all1));
	EXPECT_EQ(cap_inode_removexattr(nullptr, "security.capability"), 0);
}

TEST_F(CapTest, LowMappingsNeedRawIo)
{
	become(caps(0), caps(0), caps(0), caps(all0, all1));
	// The fifth argument is the address. The floor is 65536: one byte below is refused, the floor
	// itself is allowed.
	EXPECT_EQ(cap_file_mmap(nullptr, 0, 0, 0, 4096, 0), -EPERM);
	EXPECT_EQ(cap_file_mmap(nullptr, 0, 0, 0, 65535, 0), -EPERM);
	EXPECT_EQ(cap_file_mmap(nullptr, 0, 0, 0, 65536, 0), 0);
	become(caps(1u << CAP_SYS_RAWIO), caps(1u << CAP_SYS_RAWIO), caps(0), caps(all0, all1));
	// Cleared beforehand, so finding the flag set afterwards proves that this call used the
	// privilege.
	current->flags &= ~0x100u;
	EXPECT_EQ(cap_file_mmap(nullptr, 0, 0, 0, 0, 0), 0);
	EXPECT_TRUE(current->flags & 0x100u);  // privilege was used
}

TEST_F(CapTest, ActingOnAMorePrivilegedTaskNeedsNice)
{
	// A target holding a capability the caller lacks.
	task_struct target{};
	cred *tc = prepare_creds();
	tc->cap_permitted = caps(all0, all1);
	// The target only borrows `tc`. It is never committed, so the test may edit it in place below
	// and must release it itself.
	target.real_cred = tc;
	become(caps(0), caps(0x1), caps(0), caps(all0, all1));
	EXPECT_EQ(cap_task_setnice(&target, 0), -EPERM);
	EXPECT_EQ(cap_task_setscheduler(&target, 0, nullptr), -EPERM);
	EXPECT_EQ(cap_ptrace_access_check(&target, 0), -EPERM);
	// Now the target's permitted 0x1 is within the caller's own 0x1. The caller's effective set is
	// empty, so the permission comes from comparing permitted sets and not from a privilege.
	tc->cap_permitted = caps(0x1);
	EXPECT_EQ(cap_task_setnice(&target, 0), 0);
	EXPECT_EQ(cap_ptrace_access_check(&target, 0), 0);
	abort_creds(tc);
}

}  // namespace
