// The deprecated numbered interface to the tunables: the system call, the walk by numbers over
// the registered tables, and the binary strategies entries name.
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// Serves reads and writes of tunables addressed by a path of integers. sys_sysctl copies the
// request in, do_sysctl offers the path to one registered table after another, parse_table
// descends a table level by level, and do_sysctl_strategy checks permission and hands the leaf to
// its strategy. Strategies share one return convention: negative is an error, zero asks for the
// default copy by sysctl_data, positive means the transfer is complete. The old value is copied
// out before a new one is stored, so one call can do both.
constexpr int CTL_MAXNAME = 10;

// Milliseconds to jiffies, rounded up (negative counts are refused by the callers).
inline unsigned long ms_to_jiffies(unsigned long m) { return (m + (1000 / HZ) - 1) / (1000 / HZ); }
// At HZ 250 a jiffy is 4 ms: 10 ms is stored as (10 + 3) / 4 = 3 jiffies and reads back as 12.
inline unsigned long jiffies_to_ms(unsigned long j) { return (1000 / HZ) * j; }


// Deprecation warnings left to print.
int sysctl_warnings_left = 5;

int do_sysctl_strategy(ctl_table_root *root, ctl_table *table, void __user *oldval,
		       size_t __user *oldlenp, void __user *newval, size_t newlen)
{
	int op = 0;
	if (oldval)
		op |= MAY_SYSCTL_READ;
	if (newval)
		op |= MAY_SYSCTL_WRITE;
	if (sysctl_perm(root, table, op))
		return -EPERM;
	if (table->strategy) {
		int rc = table->strategy(table, oldval, oldlenp, newval, newlen);
		if (rc < 0)
			return rc;
		// A positive result must stop here, or the default copy below would repeat the transfer
		// with raw bytes and undo a conversion such as seconds to jiffies.
		if (rc > 0)
			return 0;
	}
	if (table->data && table->maxlen) {
		int rc = sysctl_data(table, oldval, oldlenp, newval, newlen);
		if (rc < 0)
			return rc;
	}
	return 0;
}

// Gives -ENOTDIR when the path ends on a directory or a number has no match, which do_sysctl takes
// as leave to try the next table.
int parse_table(int __user *name, int nlen, void __user *oldval, size_t __user *oldlenp,
		void __user *newval, size_t newlen, ctl_table_root *root, ctl_table *table)
{
	for (;;) {
		if (!nlen)
			return -ENOTDIR;
		int n;
		if (get_user(n, name))
			return -EFAULT;
		ctl_table *found = nullptr;
		for (ctl_table *t = table; t->ctl_name || t->procname; t++) {
			// Entries known by name alone have number 0 and are passed over, so a 0 in the path
			// matches nothing.
			if (t->ctl_name && t->ctl_name == n) {
				found = t;
				break;
			}
		}
		if (!found)
			return -ENOTDIR;
		if (!found->child)
			return do_sysctl_strategy(root, found, oldval, oldlenp, newval, newlen);
		if (sysctl_perm(root, found, MAY_SYSCTL_SEARCH))
			return -EPERM;
		name++;
		nlen--;
		table = found->child;
	}
}
}  // namespace

extern "C" {

int do_sysctl(int __user *name, int nlen, void __user *oldval, size_t __user *oldlenp,
	      void __user *newval, size_t newlen)
{
	if (nlen <= 0 || nlen >= CTL_MAXNAME)
		return -ENOTDIR;
	if (oldval) {
		size_t old_len;
		if (!oldlenp || get_user(old_len, oldlenp))
			return -EFAULT;
	}
	int error = -ENOTDIR;
	for (ctl_table_header *head = sysctl_head_next(nullptr); head; head = sysctl_head_next(head)) {
		error = parse_table(name, nlen, oldval, oldlenp, newval, newlen, head->root,
				    head->ctl_table);
		// Any result but -ENOTDIR is final, success included; leaving the walk early means
		// finishing the current header here.
		if (error != -ENOTDIR) {
			sysctl_head_finish(head);
			break;
		}
	}
	return error;
}

long sys_sysctl(__sysctl_args __user *args)
{
	__sysctl_args tmp;
	if (copy_from_user(&tmp, args, sizeof(tmp)))
		return -EFAULT;
	// The cast turns a negative count into a huge one, so -1 is refused too and the copy below
	// stays within name. Ten passes here but not in do_sysctl, so nine numbers make the longest
	// path.
	if ((unsigned)tmp.nlen > (unsigned)CTL_MAXNAME)
		return -ENOTDIR;
	int name[CTL_MAXNAME];
	if (copy_from_user(name, tmp.name, (unsigned)tmp.nlen * sizeof(int)))
		return -EFAULT;

	// The load keeps the counter from sinking further once it is spent. The subtraction settles
	// races: if two callers both see 1, one gets 1 back and prints, the other gets 0 and stays
	// silent.
	if (!(tmp.nlen == 2 && name[0] == CTL_KERN && name[1] == KERN_VERSION) &&
	    __atomic_load_n(&sysctl_warnings_left, __ATOMIC_RELAXED) > 0 &&
	    __atomic_fetch_sub(&sysctl_warnings_left, 1, __ATOMIC_RELAXED) > 0) {
		char buf[160];
		size_t n = (size_t)scnprintf(buf, sizeof(buf),
			"<6>warning: process `%s' used the deprecated sysctl system call with ",
			current->comm);
		for (int i = 0; i < tmp.nlen; i++)
			n += (size_t)scnprintf(buf + n, sizeof(buf) - n, "%d.", name[i]);
		printk("%s\n", buf);
	}

	lock_kernel();
	int error = do_sysctl(tmp.name, tmp.nlen, tmp.oldval, tmp.oldlenp, tmp.newval, tmp.newlen);
	unlock_kernel();
	return error;
}

// Copies raw bytes, clipped to maxlen: with maxlen 4, a 16-byte buffer receives 4 bytes and its
// length is rewritten to 4.
int sysctl_data(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		size_t newlen)
{
	if (!table->data || table->maxlen <= 0)
		return -ENOTDIR;
	size_t maxlen = (size_t)table->maxlen;
	if (oldval && oldlenp) {
		size_t len;
		if (get_user(len, oldlenp))
			return -EFAULT;
		if (len) {
			if (len > maxlen)
				len = maxlen;
			if (copy_to_user(oldval, table->data, len))
				return -EFAULT;
			if (put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		size_t len = newlen > maxlen ? maxlen : newlen;
		if (copy_from_user(table->data, newval, len))
			return -EFAULT;
	}
	return 1;
}

int sysctl_string(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		  size_t newlen)
{
	if (!table->data || table->maxlen <= 0)
		return -ENOTDIR;
	size_t maxlen = (size_t)table->maxlen;
	char *data = static_cast<char *>(table->data);
	if (oldval && oldlenp) {
		size_t bufsize;
		if (get_user(bufsize, oldlenp))
			return -EFAULT;
		if (bufsize) {
			size_t len = strnlen(data, maxlen);
			// One byte is kept for the terminator while the full length is reported: "linux" read
			// into 4 bytes gives "lin" and a length of 5, which shows the cut.
			size_t copy = len >= bufsize ? bufsize - 1 : len;
			if (copy_to_user(oldval, data, copy))
				return -EFAULT;
			if (put_user((char)0, static_cast<char __user *>(oldval) + copy))
				return -EFAULT;
			if (put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		size_t len = newlen > maxlen ? maxlen : newlen;
		if (copy_from_user(data, newval, len))
			return -EFAULT;
		// A write that fills the buffer loses its last byte to the terminator: with maxlen 8,
		// eight bytes keep seven.
		if (len == maxlen)
			len--;
		data[len] = '\0';
	}
	return 1;
}

// Only checks new values against extra1 and extra2, which hold one bound per element; returning 0
// leaves both copies to sysctl_data.
int sysctl_intvec(ctl_table *table, void __user *, size_t __user *, void __user *newval, size_t newlen)
{
	if (newval && newlen) {
		if (newlen % sizeof(int))
			return -EINVAL;
		const int *min = static_cast<const int *>(table->extra1);
		const int *max = static_cast<const int *>(table->extra2);
		if (!min && !max)
			return 0;
		size_t maxlen = table->maxlen > 0 ? (size_t)table->maxlen : 0;
		if (newlen > maxlen)
			newlen = maxlen;
		const int __user *vec = static_cast<const int __user *>(newval);
		for (size_t i = 0; i < newlen / sizeof(int); i++) {
			int value;
			if (get_user(value, vec + i))
				return -EFAULT;
			if ((min && value < min[i]) || (max && value > max[i]))
				return -EINVAL;
		}
	}
	return 0;
}

namespace {
int jiffies_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
		     void __user *newval, size_t newlen, bool ms)
{
	if (!table->data)
		return -ENOTDIR;
	int *data = static_cast<int *>(table->data);
	if (oldval && oldlenp) {
		size_t olen;
		if (get_user(olen, oldlenp))
			return -EFAULT;
		if (olen) {
			if (olen < sizeof(int))
				return -EINVAL;
			int val = ms ? (int)jiffies_to_ms((unsigned long)*data) : *data / HZ;
			if (put_user(val, static_cast<int __user *>(oldval)))
				return -EFAULT;
			if (put_user(sizeof(int), oldlenp))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		if (newlen != sizeof(int))
			return -EINVAL;
		int v;
		if (get_user(v, static_cast<int __user *>(newval)))
			return -EFAULT;
		// A negative count would become enormous as unsigned long. In seconds it is allowed, and
		// the unsigned multiplication wraps where a signed overflow would be undefined.
		if (ms && v < 0)
			return -EINVAL;
		*data = ms ? (int)ms_to_jiffies((unsigned long)v) : (int)((unsigned int)v * HZ);
	}
	return 1;
}
}  // namespace

// Values cross the interface in whole seconds, rounded down on reading: 299 jiffies at HZ 250 read
// as 1.
int sysctl_jiffies(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		   size_t newlen)
{
	return jiffies_strategy(table, oldval, oldlenp, newval, newlen, false);
}

int sysctl_ms_jiffies(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
		      void __user *newval, size_t newlen)
{
	return jiffies_strategy(table, oldval, oldlenp, newval, newlen, true);
}

}
