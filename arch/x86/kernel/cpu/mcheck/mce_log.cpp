// The machine-check log and /dev/mcelog. Writers run in any context, the exception included,
// so the log takes no lock: a writer claims a slot by exchanging the next-free index and marks
// the entry finished once it is whole; the reader copies only finished entries.
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/system.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/bitops.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/miscdevice.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/poll.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

#include "mce_internal.h"

extern "C" {
struct mce_log mcelog = {
	.signature = {'M', 'A', 'C', 'H', 'I', 'N', 'E', 'C', 'H', 'E', 'C', 'K'},
	.len = MCE_LOG_LEN,
	.next = 0,
	.flags = 0,
	.recordlen = sizeof(mce),
	.entry = {},
};
unsigned long mce_need_notify;
DECLARE_WAIT_QUEUE_HEAD(mce_wait);

void mce_log(mce *m)
{
	m->finished = 0;
	__sync_synchronize();
	unsigned entry;
	for (;;) {
		unsigned next = __atomic_load_n(&mcelog.next, __ATOMIC_ACQUIRE);
		entry = next;
		// Unread leftovers of an earlier round are stepped over, never overwritten.
		while (entry < MCE_LOG_LEN && __atomic_load_n(&mcelog.entry[entry].finished, __ATOMIC_ACQUIRE))
			entry++;
		if (entry >= MCE_LOG_LEN) {
			set_bit(MCE_OVERFLOW, (unsigned long *)&mcelog.flags);
			return;
		}
		if (__atomic_compare_exchange_n(&mcelog.next, &next, entry + 1, false, __ATOMIC_ACQ_REL,
						__ATOMIC_RELAXED))
			break;
	}
	memcpy(&mcelog.entry[entry], m, sizeof(mce));
	__sync_synchronize();
	__atomic_store_n(&mcelog.entry[entry].finished, 1, __ATOMIC_RELEASE);
	__sync_synchronize();
	m->finished = 1;
	set_bit(0, &mce_need_notify);
}
}

namespace {
DEFINE_SPINLOCK(mce_state_lock);
int open_count;	    // openers of /dev/mcelog
int open_exclu;	    // one of them opened it exclusively
DEFINE_MUTEX(mce_read_mutex);
DEFINE_PER_CPU(u64, mce_read_tsc);

int mce_open(inode *, file *file)
{
	spin_lock(&mce_state_lock);
	if (open_exclu || (open_count && (file->f_flags & O_EXCL))) {
		spin_unlock(&mce_state_lock);
		return -EBUSY;
	}
	if (file->f_flags & O_EXCL)
		open_exclu = 1;
	open_count++;
	spin_unlock(&mce_state_lock);
	return nonseekable_open(nullptr, file);
}

int mce_release(inode *, file *file)
{
	spin_lock(&mce_state_lock);
	open_count--;
	open_exclu = 0;
	spin_unlock(&mce_state_lock);
	return 0;
}

void collect_tscs(void *)
{
	u64 tsc;
	rdtscll(tsc);
	__get_cpu_var(mce_read_tsc) = tsc;
}

// Copies entries [from, to) as they finish; one a writer abandoned for two jiffies is dropped.
bool copy_finished(unsigned from, unsigned to, char __user *&buf)
{
	bool fault = false;
	for (unsigned i = from; i < to; i++) {
		unsigned long start = jiffies;
		while (!__atomic_load_n(&mcelog.entry[i].finished, __ATOMIC_ACQUIRE)) {
			if (time_after_eq(jiffies, start + 2)) {
				memset(&mcelog.entry[i], 0, sizeof(mce));
				goto next;
			}
			cpu_relax();
		}
		__sync_synchronize();
		fault |= copy_to_user(buf, &mcelog.entry[i], sizeof(mce)) != 0;
		buf += sizeof(mce);
	next:;
	}
	return fault;
}

ssize_t mce_read(file *, char __user *ubuf, size_t usize, loff_t *off)
{
	char __user *buf = ubuf;
	mutex_lock(&mce_read_mutex);
	if (*off != 0 || usize < MCE_LOG_LEN * sizeof(mce)) {
		mutex_unlock(&mce_read_mutex);
		return -EINVAL;
	}
	unsigned prev = 0;
	unsigned next = __atomic_load_n(&mcelog.next, __ATOMIC_ACQUIRE);
	bool fault = false;
	for (;;) {
		fault |= copy_finished(prev, next, buf);
		memset(mcelog.entry + prev, 0, (next - prev) * sizeof(mce));
		unsigned seen = next;
		if (__atomic_compare_exchange_n(&mcelog.next, &seen, 0u, false, __ATOMIC_ACQ_REL,
						__ATOMIC_ACQUIRE))
			break;
		// A writer appended meanwhile: take its records too.
		prev = next;
		next = seen;
	}
	// Writers that claimed a slot before the reset finish within a grace period; what they
	// left past the reset index is taken if it is older than this moment on its CPU.
	synchronize_sched();
	on_each_cpu(collect_tscs, nullptr, 1);
	for (unsigned i = next; i < MCE_LOG_LEN; i++) {
		mce *m = &mcelog.entry[i];
		if (m->finished && m->tsc < per_cpu(mce_read_tsc, m->cpu)) {
			fault |= copy_to_user(buf, m, sizeof(mce)) != 0;
			__sync_synchronize();
			buf += sizeof(mce);
			memset(m, 0, sizeof(*m));
		}
	}
	mutex_unlock(&mce_read_mutex);
	return fault ? -EFAULT : buf - ubuf;
}

unsigned int mce_poll(file *file, poll_table_struct *wait)
{
	poll_wait(file, &mce_wait, wait);
	if (__atomic_load_n(&mcelog.next, __ATOMIC_ACQUIRE))
		return POLLIN | POLLRDNORM;
	return 0;
}

long mce_ioctl(file *, unsigned int cmd, unsigned long arg)
{
	int __user *p = (int __user *)arg;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	switch (cmd) {
	case MCE_GET_RECORD_LEN:
		return put_user((int)sizeof(mce), p);
	case MCE_GET_LOG_LEN:
		return put_user(MCE_LOG_LEN, p);
	case MCE_GETCLEAR_FLAGS:
		return put_user((int)__atomic_exchange_n(&mcelog.flags, 0u, __ATOMIC_ACQ_REL), p);
	default:
		return -ENOTTY;
	}
}
}  // namespace

extern "C" {
const file_operations mce_chrdev_ops = {
	.owner = nullptr,
	.llseek = no_llseek,
	.read = mce_read,
	.poll = mce_poll,
	.unlocked_ioctl = mce_ioctl,
	.open = mce_open,
	.release = mce_release,
};
EXPORT_SYMBOL(mce_chrdev_ops);

miscdevice mce_log_device = {.minor = MISC_MCELOG_MINOR, .name = "mcelog", .fops = &mce_chrdev_ops};
}
