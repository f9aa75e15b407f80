// The smaller per-process files: arguments, environment, auxiliary vector, limits, system
// call, wait channel, stack, raw memory, scheduler statistics, OOM score and adjustment,
// audit ids, core-dump filter, I/O counters and personality.
#include "base.h"

#include <quorv/audit.h>
#include <quorv/binfmts.h>
#include <quorv/ptrace.h>
#include <asm/system.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/ctype.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/file.h>
#include <quorv/gfp.h>
#include <quorv/kallsyms.h>
#include <quorv/libfs.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/oom.h>
#include <quorv/pid.h>
#include <quorv/resource.h>
#include <quorv/sched_debug.h>
#include <quorv/seq_file.h>
#include <quorv/signal.h>
#include <quorv/sprintf.h>
#include <quorv/stacktrace.h>
#include <quorv/string.h>
#include <quorv/syscall.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

namespace {

// Largest piece moved per round by the environment and memory readers. Each of them borrows a
// single page as a bounce buffer, so a larger value would overrun it.
constexpr unsigned long proc_chunk = PAGE_SIZE;
// The dump filter: seven bits at bit 2 of the address space's flags.
constexpr unsigned int dump_filter_shift = 2;
// With the shift of 2 the mask is 0x1fc, so bits 0, 1 and everything from bit 9 up in the flags
// belong to others and must be preserved.
constexpr unsigned long dump_filter_mask = 0x7fUL << dump_filter_shift;

// The file position is an offset into the environment block, not an address. Data goes from the
// target's memory into a kernel page and from there to the user buffer, one page at most per
// round. The task, the page and the address space are released in the reverse order of being
// taken.
ssize_t environ_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = -ESRCH;
	if (!ptrace_may_access(task, PTRACE_MODE_READ))
		goto out;
	{
		ret = -ENOMEM;
		char *page = (char *)__get_free_page(GFP_TEMPORARY);
		if (!page)
			goto out;
		// A task without an address space reads as an empty file, not as an error.
		ret = 0;
		mm_struct *mm = get_task_mm(task);
		if (mm) {
			unsigned long src = *ppos;
			while (count > 0) {
				unsigned long start = mm->env_start;
				// Stops at the end of the block, and also when adding the offset wraps around.
				// With env_start 0x1000 and env_end 0x1800, an offset of 0x7ff still yields one
				// byte and 0x800 ends the read.
				if (src >= mm->env_end - start || start + src < start)
					break;
				size_t this_len = mm->env_end - (start + src);
				if (this_len > proc_chunk)
					this_len = proc_chunk;
				if (this_len > count)
					this_len = count;
				int got = access_process_vm(task, start + src, page, (int)this_len, 0);
				// A failure is reported only when nothing has been delivered yet; otherwise the
				// caller gets the short count and meets the error on the next read.
				if (got <= 0) {
					if (!ret)
						ret = got;
					break;
				}
				if (copy_to_user(buf, page, (unsigned long)got)) {
					ret = -EFAULT;
					break;
				}
				// Advance by what was really fetched, which may be less than was asked for.
				ret += got;
				src += (unsigned long)got;
				buf += got;
				count -= (size_t)got;
			}
			*ppos = src;
			mmput(mm);
		}
		free_page((unsigned long)page);
	}
out:
	put_task_struct(task);
	return ret;
}

// Remembers the opener's exec id in the file itself, with no allocation, so there is nothing to
// release on close. mem_copy compares it on every read.
int mem_open(inode *, file *file)
{
	file->private_data = (void *)(unsigned long)current->self_exec_id;
	return 0;
}

// The reader is the task itself, or the tracer of a stopped task allowed to attach to it.
bool may_read_mem(task_struct *task)
{
	if (task == current)
		return true;
	if (!task->ptrace || task->parent != current)
		return false;
	return ptrace_may_access(task, PTRACE_MODE_ATTACH);
}

// Copies target memory from the address in *ppos, using the caller's page as a bounce buffer. A
// reader whose exec id differs from the one stored at open gets -EIO before anything is touched.
ssize_t mem_copy(task_struct *task, mm_struct *mm, file *file, char *buf, size_t count, loff_t *ppos,
		 char *page)
{
	if ((unsigned long)file->private_data != (unsigned long)current->self_exec_id)
		return -EIO;
	ssize_t ret = 0;
	unsigned long addr = (unsigned long)*ppos;
	(void)mm;
	while (count > 0) {
		int this_len = (int)min_t(size_t, count, proc_chunk);
		int got = access_process_vm(task, addr, page, this_len, 0);
		// The right to read is checked again for each chunk, after the page is filled and before
		// it reaches the user, so a tracer that detaches midway gets no further data. Chunks
		// already delivered are still reported as a short read.
		if (got <= 0 || !may_read_mem(task)) {
			if (!ret)
				ret = -EIO;
			break;
		}
		if (copy_to_user(buf, page, (unsigned long)got)) {
			ret = -EFAULT;
			break;
		}
		ret += got;
		buf += got;
		addr += (unsigned long)got;
		count -= (size_t)got;
	}
	*ppos = addr;
	return ret;
}

ssize_t mem_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = -ESRCH;
	// A first check before any allocation; mem_copy repeats it as it goes. Refusal looks the same
	// as a missing process, -ESRCH.
	if (may_read_mem(task)) {
		ret = -ENOMEM;
		char *page = (char *)__get_free_page(GFP_TEMPORARY);
		if (page) {
			ret = 0;
			mm_struct *mm = get_task_mm(task);
			if (mm) {
				ret = mem_copy(task, mm, file, buf, count, ppos, page);
				mmput(mm);
			}
			free_page((unsigned long)page);
		}
	}
	put_task_struct(task);
	return ret;
}

// The position is an address in the target, so there is no end to seek from and SEEK_END falls
// into the -EINVAL case.
loff_t mem_lseek(file *file, loff_t offset, int orig)
{
	switch (orig) {
	case SEEK_SET:
		file->f_pos = offset;
		break;
	case SEEK_CUR:
		file->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

int sched_show(seq_file *m, void *)
{
	// Only the inode is kept from open to read. The task is looked up anew here, so an open file
	// does not pin the process and reads give -ESRCH once it is gone.
	inode *inode = (struct inode *)m->private_;
	task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_sched_show_task(p, m);
	put_task_struct(p);
	return 0;
}

int sched_open(inode *inode, file *filp)
{
	return single_open(filp, sched_show, inode);
}

// The written bytes are never looked at: any write triggers proc_sched_set_task, and the whole
// count is reported as consumed.
ssize_t sched_write(file *file, const char *, size_t count, loff_t *)
{
	task_struct *p = get_proc_task(file->f_path.dentry->d_inode);
	if (!p)
		return -ESRCH;
	proc_sched_set_task(p);
	put_task_struct(p);
	return (ssize_t)count;
}

// Takes at most len - 1 bytes of a user write as text with the blanks around it removed.
int take_number_text(const char *buf, size_t count, char *out, size_t len)
{
	// One byte is held back for the terminator that memset leaves behind. With a 13-byte buffer a
	// 20-byte write is cut to 12, and 12 is what the function returns. Blanks are still in the
	// text at this point; callers that mind them use strip_blanks.
	if (count > len - 1)
		count = len - 1;
	memset(out, 0, len);
	if (copy_from_user(out, buf, (unsigned long)count))
		return -EFAULT;
	return (int)count;
}

// Works in place: trailing blanks are overwritten with zeros and the result points into the same
// buffer, past the leading ones. An all-blank string comes back empty.
char *strip_blanks(char *s)
{
	while (isspace((unsigned char)*s))
		s++;
	size_t n = strlen(s);
	while (n && isspace((unsigned char)s[n - 1]))
		s[--n] = '\0';
	return s;
}

ssize_t oom_adjust_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// Shown when the signal state can no longer be locked, as for a task that is already being
	// torn down.
	int oom_adjust = OOM_DISABLE;
	unsigned long flags;
	if (lock_task_sighand(task, &flags)) {
		oom_adjust = task->signal->oom_adj;
		unlock_task_sighand(task, &flags);
	}
	put_task_struct(task);
	char buffer[PROC_NUMBUF];
	// The longest int, -2147483648, takes 11 characters; with the newline and the zero it fills
	// the 13 bytes exactly.
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%i\n", oom_adjust);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

// The text is parsed and range-checked before the task is looked up, so bad input gives -EINVAL
// even for a dead process. A write of " -5\n" is stripped to "-5", and 4 is returned because the
// blanks count as consumed.
ssize_t oom_adjust_write(file *file, const char *buf, size_t count, loff_t *)
{
	char buffer[PROC_NUMBUF];
	int taken = take_number_text(buf, count, buffer, sizeof(buffer));
	if (taken < 0)
		return taken;
	char *s = strip_blanks(buffer);
	char *end;
	long oom_adjust = simple_strtol(s, &end, 0);
	// Rejects both text without a number and anything left after it. Base 0 lets hexadecimal and
	// octal through.
	if (end == s || *end)
		return -EINVAL;
	// OOM_DISABLE is accepted as a special value beside the normal range.
	if ((oom_adjust < OOM_ADJUST_MIN || oom_adjust > OOM_ADJUST_MAX) && oom_adjust != OOM_DISABLE)
		return -EINVAL;
	// Only the host may make a process immune.
	if (oom_adjust == OOM_DISABLE && get_exec_env() != &ve0)
		return -EPERM;

	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	unsigned long flags;
	if (!lock_task_sighand(task, &flags)) {
		put_task_struct(task);
		return -ESRCH;
	}
	// Raising the value is open to whoever can write the file, lowering it needs the capability.
	// Comparison and store stay under one lock, so another writer cannot change the old value
	// between them.
	if (oom_adjust < task->signal->oom_adj && !capable(CAP_SYS_RESOURCE)) {
		unlock_task_sighand(task, &flags);
		put_task_struct(task);
		return -EACCES;
	}
	task->signal->oom_adj = (int)oom_adjust;
	unlock_task_sighand(task, &flags);
	put_task_struct(task);
	return taken;
}

ssize_t proc_loginuid_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	u32 value = audit_get_loginuid(task);
	put_task_struct(task);
	char tmpbuf[PROC_NUMBUF];
	size_t len = (size_t)snprintf(tmpbuf, sizeof(tmpbuf), "%u", value);
	return simple_read_from_buffer(buf, count, ppos, tmpbuf, len);
}

ssize_t proc_loginuid_write(file *file, const char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// The reference can be dropped straight away, since the pointer is only compared and later
	// steps act on current.
	bool self = task == current;
	put_task_struct(task);
	// Audit control shares capability 30 with container administration.
	if (!self || !capable(CAP_VE_ADMIN))
		return -EPERM;
	// The id must come in one write at offset 0; a continuation would be parsed as a separate
	// number.
	if (*ppos != 0)
		return -EINVAL;
	// Keeps the last byte of the page for the terminator that simple_strtoul needs. An oversized
	// write therefore reports only PAGE_SIZE - 1 bytes as taken.
	if (count >= PAGE_SIZE)
		count = PAGE_SIZE - 1;
	auto *page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t length = -EFAULT;
	if (copy_from_user(page, buf, count))
		goto out;
	page[count] = 0;
	{
		char *tmp;
		unsigned long loginuid = simple_strtoul(page, &tmp, 10);
		length = -EINVAL;
		// No digits at all is an error, while text after the number, such as a newline, is
		// ignored.
		if (tmp == page)
			goto out;
		length = audit_set_loginuid(current, (u32)loginuid);
		if (length == 0)
			length = (ssize_t)count;
	}
out:
	kfree(page);
	return length;
}

ssize_t proc_sessionid_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	u32 value = audit_get_sessionid(task);
	put_task_struct(task);
	char tmpbuf[PROC_NUMBUF];
	size_t len = (size_t)snprintf(tmpbuf, sizeof(tmpbuf), "%u", value);
	return simple_read_from_buffer(buf, count, ppos, tmpbuf, len);
}

ssize_t proc_coredump_filter_read(file *file, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = 0;
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		char buffer[PROC_NUMBUF];
		// The field is shifted back down before printing, so flags holding 0x8c in these bits read
		// as 00000023, the same number that was written.
		size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%08lx\n",
					      (mm->flags & dump_filter_mask) >> dump_filter_shift);
		mmput(mm);
		ret = simple_read_from_buffer(buf, count, ppos, buffer, len);
	}
	put_task_struct(task);
	return ret;
}

ssize_t proc_coredump_filter_write(file *file, const char *buf, size_t count, loff_t *)
{
	char buffer[PROC_NUMBUF];
	int taken = take_number_text(buf, count, buffer, sizeof(buffer));
	if (taken < 0)
		return taken;
	char *end;
	unsigned long val = simple_strtoul(buffer, &end, 0);
	if (end == buffer)
		return -EINVAL;
	if (*end == '\n')
		end++;
	task_struct *task = get_proc_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// Only the number and one following newline count as consumed: "0x23\n" returns 5. Text after
	// that is neither parsed nor rejected, just left out of the count.
	ssize_t ret = end - buffer;
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		// Bits that do not fit in the seven are dropped silently: 0x23 becomes 0x8c, and 0x1ff is
		// stored as 0x1fc and reads back as 7f.
		unsigned long bits = (val << dump_filter_shift) & dump_filter_mask;
		unsigned long old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED);
		// The other flag bits may change at the same moment, so the word is replaced only if it
		// still equals old. A failed exchange reloads old, and the new value is rebuilt from it.
		while (!__atomic_compare_exchange_n(&mm->flags, &old, (old & ~dump_filter_mask) | bits,
						    false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		}
		mmput(mm);
	}
	put_task_struct(task);
	return ret;
}

// The identity of the task's control-group set.
int cgroup_show(seq_file *m, void *)
{
	task_struct *task = get_proc_task((inode *)m->private_);
	if (!task)
		return -ESRCH;
	seq_printf(m, "%p\n", (void *)task->cgroups);
	put_task_struct(task);
	return 0;
}

// The thread's counters, or with whole the group's: its released threads' totals and every
// live thread's counters.
int io_accounting(task_struct *task, char *buffer, bool whole)
{
	// Starts from a private copy of the task's own counters, so the additions below never alter
	// the live ones.
	task_io_accounting acct = task->ioac;
	unsigned long flags;
	if (whole && lock_task_sighand(task, &flags)) {
		task_io_accounting_add(&acct, &task->signal->ioac);
		// The walk begins after the task and stops on reaching it again, because its counters are
		// already in the copy. The lock is held so the group does not change during the walk; if
		// it cannot be taken, only the task's own figures are printed.
		for (task_struct *t = next_thread(task); t != task; t = next_thread(t))
			task_io_accounting_add(&acct, &t->ioac);
		unlock_task_sighand(task, &flags);
	}
	return snprintf(buffer, PAGE_SIZE,
			"rchar: %llu\nwchar: %llu\nsyscr: %llu\nsyscw: %llu\nread_bytes: %llu\n"
			"write_bytes: %llu\ncancelled_write_bytes: %llu\n",
			(unsigned long long)acct.rchar, (unsigned long long)acct.wchar,
			(unsigned long long)acct.syscr, (unsigned long long)acct.syscw,
			(unsigned long long)acct.read_bytes, (unsigned long long)acct.write_bytes,
			(unsigned long long)acct.cancelled_write_bytes);
}

struct limit_name {
	const char *name;
	const char *unit;
};

// Indexed by resource number in parallel with the rlim array, so the order must follow the RLIMIT
// constants. A null unit marks a plain number, and its row ends without a unit.
constexpr limit_name lnames[RLIM_NLIMITS] = {
	{"Max cpu time", "seconds"},
	{"Max file size", "bytes"},
	{"Max data size", "bytes"},
	{"Max stack size", "bytes"},
	{"Max core file size", "bytes"},
	{"Max resident set", "bytes"},
	{"Max processes", "processes"},
	{"Max open files", "files"},
	{"Max locked memory", "bytes"},
	{"Max address space", "bytes"},
	{"Max file locks", "locks"},
	{"Max pending signals", "signals"},
	{"Max msgqueue size", "bytes"},
	{"Max nice priority", nullptr},
	{"Max realtime priority", nullptr},
	{"Max realtime timeout", "us"},
};

// Appends to a page-sized buffer, never past its end.
struct page_out {
	char *buf;
	size_t len;
	void add(const char *fmt, ...) __printf(2, 3)
	{
		if (len >= PAGE_SIZE)
			return;
		va_list ap;
		va_start(ap, fmt);
		// vscnprintf returns what was really stored, without the zero, so len stops at PAGE_SIZE -
		// 1 and later calls add nothing. snprintf would return the wanted length and push len past
		// the buffer.
		len += (size_t)vscnprintf(buf + len, PAGE_SIZE - len, fmt, ap);
		va_end(ap);
	}
};

}  // namespace

extern "C" {

int proc_pid_cmdline(task_struct *task, char *buffer)
{
	mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	int res = 0;
	// Zero means that no argument area has been recorded, and the result is then empty.
	if (mm->arg_end) {
		unsigned long len = mm->arg_end - mm->arg_start;
		if (len > PAGE_SIZE)
			len = PAGE_SIZE;
		res = access_process_vm(task, mm->arg_start, buffer, (int)len, 0);
		// The arguments were overwritten: they may now run on into the environment.
		if (res > 0 && buffer[res - 1] != '\0' && len < PAGE_SIZE) {
			// A zero inside the area marks the new end: for a 20-byte area with its first zero at
			// index 12, 12 bytes are returned. Without one, all 20 are kept and the environment is
			// appended up to the page's end, then the whole is cut at its first zero. A list cut
			// to a full page skips this, as its last byte proves nothing.
			len = strnlen(buffer, (size_t)res);
			if (len < (unsigned long)res) {
				res = (int)len;
			} else {
				len = mm->env_end - mm->env_start;
				if (len > PAGE_SIZE - (unsigned long)res)
					len = PAGE_SIZE - (unsigned long)res;
				res += access_process_vm(task, mm->env_start, buffer + res, (int)len, 0);
				res = (int)strnlen(buffer, (size_t)res);
			}
		}
	}
	mmput(mm);
	// A failed read shows as an empty file instead of an error.
	return res < 0 ? 0 : res;
}

int proc_pid_auxv(task_struct *task, char *buffer)
{
	mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	unsigned int nwords = 0;
	do {
		nwords += 2;
	} while (nwords < AT_VECTOR_SIZE && mm->saved_auxv[nwords - 2] != 0);
	size_t res = nwords * sizeof(mm->saved_auxv[0]);
	if (res > PAGE_SIZE)
		res = PAGE_SIZE;
	memcpy(buffer, mm->saved_auxv, res);
	mmput(mm);
	return (int)res;
}

int proc_pid_personality(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	seq_printf(m, "%08x\n", task->personality);
	return 0;
}

int proc_pid_limits(task_struct *task, char *buffer)
{
	rlimit rlim[RLIM_NLIMITS];
	unsigned long flags;
	if (!lock_task_sighand(task, &flags))
		return 0;
	// The limits are copied under the lock and formatted after it is released, which keeps the
	// lock short and the rows consistent with each other.
	memcpy(rlim, task->signal->rlim, sizeof(rlim));
	unlock_task_sighand(task, &flags);

	page_out out = {buffer, 0};
	out.add("%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit", "Units");
	for (unsigned int i = 0; i < RLIM_NLIMITS; i++) {
		out.add("%-25s ", lnames[i].name);
		if (rlim[i].rlim_cur == RLIM_INFINITY)
			out.add("%-20s ", "unlimited");
		else
			out.add("%-20lu ", rlim[i].rlim_cur);
		if (rlim[i].rlim_max == RLIM_INFINITY)
			out.add("%-20s ", "unlimited");
		else
			out.add("%-20lu ", rlim[i].rlim_max);
		if (lnames[i].unit)
			out.add("%-10s\n", lnames[i].unit);
		else
			out.add("\n");
	}
	return (int)out.len;
}

int proc_pid_syscall(task_struct *task, char *buffer)
{
	long nr;
	unsigned long args[6], sp, pc;
	// A nonzero result means no stable state could be sampled, so none of the output variables may
	// be used.
	if (task_current_syscall(task, &nr, args, 6, &sp, &pc))
		return snprintf(buffer, 64, "running\n");
	// A negative number means the task is blocked outside a system call; there are no arguments to
	// show, only the stack and instruction pointers.
	if (nr < 0)
		return snprintf(buffer, 64, "%ld 0x%lx 0x%lx\n", nr, sp, pc);
	return snprintf(buffer, 64 * 6, "%ld 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx\n", nr,
			args[0], args[1], args[2], args[3], args[4], args[5], sp, pc);
}

int proc_pid_wchan(task_struct *task, char *buffer)
{
	char symname[KSYM_NAME_LEN];
	unsigned long wchan = get_wchan(task);
	// A symbol name is shown when the address resolves to one; the raw address is the fallback.
	if (lookup_symbol_name(wchan, symname) < 0) {
		// A bare address is shown only to those who may look into the task.
		if (!ptrace_may_access(task, PTRACE_MODE_READ))
			return 0;
		return snprintf(buffer, PAGE_SIZE, "%lu", wchan);
	}
	return snprintf(buffer, PAGE_SIZE, "%s", symname);
}

int proc_pid_stack(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	constexpr unsigned int max_stack_trace_depth = 64;
	// Taken from the heap because 64 entries of 8 bytes would cost 512 bytes of kernel stack.
	// Deeper traces are cut at that depth.
	auto *entries = (unsigned long *)kmalloc(max_stack_trace_depth * sizeof(unsigned long), GFP_KERNEL);
	if (!entries)
		return -ENOMEM;
	stack_trace trace = {0, max_stack_trace_depth, entries, 0};
	save_stack_trace_tsk(task, &trace);
	for (unsigned int i = 0; i < trace.nr_entries && i < max_stack_trace_depth; i++)
		seq_printf(m, "[<%p>] %pS\n", (void *)entries[i], (void *)entries[i]);
	kfree(entries);
	return 0;
}

int proc_oom_score(task_struct *task, char *buffer)
{
	timespec uptime;
	ktime_get_ts(&uptime);
	unsigned long points = 0;
	read_lock(&tasklist_lock);
	// An exiting task keeps a score of 0. The task list lock is held across both the test and
	// badness.
	if (!task->exit_state)
		points = badness(task, (unsigned long)uptime.tv_sec);
	read_unlock(&tasklist_lock);
	return snprintf(buffer, PAGE_SIZE, "%lu\n", points);
}

int proc_tid_io_accounting(task_struct *task, char *buffer)
{
	return io_accounting(task, buffer, false);
}

int proc_tgid_io_accounting(task_struct *task, char *buffer)
{
	return io_accounting(task, buffer, true);
}

const file_operations proc_environ_operations = {
	.read = environ_read,
};

const file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.open = mem_open,
};

const file_operations proc_pid_sched_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_write,
	.open = sched_open,
	.release = single_release,
};

const file_operations proc_oom_adjust_operations = {
	.read = oom_adjust_read,
	.write = oom_adjust_write,
};

const file_operations proc_loginuid_operations = {
	.read = proc_loginuid_read,
	.write = proc_loginuid_write,
};

const file_operations proc_sessionid_operations = {
	.read = proc_sessionid_read,
};

const file_operations proc_coredump_filter_operations = {
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

// The capability is checked here, once; cgroup_show looks the task up again at read time without
// repeating it.
int cgroup_open(inode *inode, file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	return single_open(file, cgroup_show, inode);
}

// single_release must stay paired with the single_open in cgroup_open, as it frees what that call
// allocated.
const file_operations proc_cgroup_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = cgroup_open,
	.release = single_release,
};

}
