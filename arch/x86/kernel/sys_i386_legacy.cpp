// The oldest i386 calling forms: record-passing select and mmap, the two older uname layouts
// and the System V IPC multiplexer. Each copies its record in, checks it and forwards.
#include <asm/page_types.h>
#include <asm/sys_i386.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>

namespace {

// The names are those of the caller's UTS namespace; both uname calls hold uts_sem for reading
// while they use the record.
new_utsname *current_utsname() { return &current->nsproxy->uts_ns->name; }

// The first 8 bytes of a name and a terminating zero: 0, or non-zero on a fault.
int put_old_field(char __user *to, const char *from)
{
	// These copies skip the address check, so the caller must have run access_ok on the record.
	// Longer names are cut to 8 bytes: "localhost" arrives as "localhos".
	int err = __copy_to_user(to, from, OLDOLD_UTS_FIELD - 1) ? -EFAULT : 0;
	err |= __put_user((char)0, to + OLDOLD_UTS_FIELD - 1);
	return err;
}

}  // namespace

extern "C" {

long old_select(sel_arg_struct __user *arg)
{
	sel_arg_struct a;
	if (copy_from_user(&a, arg, sizeof(a)))
		return -EFAULT;
	return sys_select((int)a.n, a.inp, a.outp, a.exp, a.tvp);
}

long old_mmap(mmap_arg_struct __user *arg)
{
	mmap_arg_struct a;
	if (copy_from_user(&a, arg, sizeof(a)))
		return -EFAULT;
	// The record gives the offset in bytes but sys_mmap_pgoff counts pages, and the shift would
	// silently drop a remainder. With 4 KB pages 0x3000 becomes page 3, while 0x3004 is refused.
	if (a.offset & ~PAGE_MASK)
		return -EINVAL;
	return sys_mmap_pgoff(a.addr, a.len, a.prot, a.flags, a.fd, a.offset >> PAGE_SHIFT);
}

long sys_uname(old_utsname __user *name)
{
	if (!name)
		return -EFAULT;
	down_read(&uts_sem);
	// The first five fields of the kernel's record have the same 65-byte layout.
	unsigned long left = copy_to_user(name, current_utsname(), sizeof(*name));
	up_read(&uts_sem);
	return left ? -EFAULT : 0;
}

long sys_olduname(oldold_utsname __user *name)
{
	// This one check covers the unchecked writes of put_old_field below.
	if (!name || !access_ok(VERIFY_WRITE, name, sizeof(*name)))
		return -EFAULT;
	down_read(&uts_sem);
	const new_utsname *u = current_utsname();
	int err = put_old_field(name->sysname, u->sysname);
	// Errors are gathered with OR, so a fault does not skip the up_read.
	err |= put_old_field(name->nodename, u->nodename);
	err |= put_old_field(name->release, u->release);
	err |= put_old_field(name->version, u->version);
	err |= put_old_field(name->machine, u->machine);
	up_read(&uts_sem);
	return err ? -EFAULT : 0;
}

long sys_ipc(unsigned int call, int first, int second, int third, void __user *ptr, long fifth)
{
	// The upper half of call is a version, the lower half the operation: 0x10002 is version 1 of
	// operation 2.
	unsigned int version = call >> 16;
	switch (call & 0xffff) {
	case SEMOP:
		return sys_semtimedop(first, ptr, (unsigned)second, nullptr);
	case SEMTIMEDOP:
		return sys_semtimedop(first, ptr, (unsigned)second, (const struct timespec __user *)fifth);
	case SEMGET:
		return sys_semget(first, second, third);
	case SEMCTL: {
		if (!ptr)
			return -EINVAL;
		// ptr is not the argument itself but points to a user word whose value semctl receives.
		unsigned long arg;
		if (get_user(arg, (unsigned long __user *)ptr))
			return -EFAULT;
		return sys_semctl(first, second, third, arg);
	}
	case MSGSND:
		return sys_msgsnd(first, ptr, (size_t)second, third);
	case MSGRCV:
		// In version 0 ptr leads to a pair of buffer pointer and message type; other versions pass
		// the buffer in ptr and the type in fifth.
		if (version == 0) {
			if (!ptr)
				return -EINVAL;
			ipc_kludge k;
			if (copy_from_user(&k, ptr, sizeof(k)))
				return -EFAULT;
			return sys_msgrcv(first, k.msgp, (size_t)second, k.msgtyp, third);
		}
		return sys_msgrcv(first, ptr, (size_t)second, fifth, third);
	case MSGGET:
		return sys_msgget(first, second);
	case MSGCTL:
		return sys_msgctl(first, second, ptr);
	case SHMAT:
		if (version == 1) {
			// The kernel's own form: third is a kernel pointer.
			if (current_thread_info()->addr_limit != KERNEL_ADDR_LIMIT)
				return -EINVAL;
			return do_shmat(first, (char __user *)ptr, second, (unsigned long *)(unsigned long)third);
		} else {
			unsigned long raddr;
			// do_shmat returns a status and delivers the address separately, so the user word at
			// third is written only on success.
			long ret = do_shmat(first, (char __user *)ptr, second, &raddr);
			if (ret)
				return ret;
			return put_user(raddr, (unsigned long __user *)(unsigned long)third);
		}
	case SHMDT:
		return sys_shmdt((char __user *)ptr);
	case SHMGET:
		return sys_shmget(first, (size_t)second, third);
	case SHMCTL:
		return sys_shmctl(first, second, ptr);
	default:
		return -ENOSYS;
	}
}

}
