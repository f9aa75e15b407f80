// The TLS register set: the task's three thread-local descriptors as user_desc records.
#include <asm/desc.h>
#include <asm/ldt.h>
#include <asm/ptrace_arch.h>
#include <asm/segment.h>
#include <quorv/errno.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Accepts whole records only, starting no later than the end of the set. With 16-byte records pos
// 8 is refused, while pos 48 passes and yields no records. An overlong count is left for the
// callers to trim.
bool tls_window_ok(unsigned int pos, unsigned int count)
{
	return pos % sizeof(user_desc) == 0 && count % sizeof(user_desc) == 0 &&
	       pos <= GDT_ENTRY_TLS_ENTRIES * sizeof(user_desc);
}

}  // namespace

extern "C" {

int regset_tls_active(task_struct *target, const user_regset *)
{
	const desc_struct *tls = target->thread.tls_array;
	int n = GDT_ENTRY_TLS_ENTRIES;
	// Counts up to the last used slot, so empty ones before it are included: with only the third
	// in use the result is 3.
	while (n > 0 && tls[n - 1].a == 0 && tls[n - 1].b == 0)
		n--;
	return n;
}

int regset_tls_get(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		   void *kbuf, void __user *ubuf)
{
	if (!tls_window_ok(pos, count))
		return -EINVAL;
	unsigned int first = pos / sizeof(user_desc);
	unsigned int n = count / sizeof(user_desc);
	// The window check keeps first at 3 or less, so this unsigned subtraction cannot wrap. For pos
	// 32 and count 32, first is 2 and n drops from 2 to 1.
	if (n > GDT_ENTRY_TLS_ENTRIES - first)
		n = GDT_ENTRY_TLS_ENTRIES - first;
	for (unsigned int i = 0; i < n; i++) {
		user_desc info;
		fill_user_desc(&info, GDT_ENTRY_TLS_MIN + first + i, &target->thread.tls_array[first + i]);
		if (kbuf)
			((user_desc *)kbuf)[i] = info;
		else if (copy_to_user((user_desc __user *)ubuf + i, &info, sizeof(info)))
			return -EFAULT;
	}
	return 0;
}

int regset_tls_set(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		   const void *kbuf, const void __user *ubuf)
{
	if (!tls_window_ok(pos, count))
		return -EINVAL;
	user_desc infobuf[GDT_ENTRY_TLS_ENTRIES];
	unsigned int first = pos / sizeof(user_desc);
	unsigned int n = count / sizeof(user_desc);
	if (n > GDT_ENTRY_TLS_ENTRIES - first)
		n = GDT_ENTRY_TLS_ENTRIES - first;
	// All records are fetched before any slot changes, so a fault leaves the task's descriptors as
	// they were.
	if (kbuf)
		memcpy(infobuf, kbuf, n * sizeof(user_desc));
	else if (copy_from_user(infobuf, ubuf, n * sizeof(user_desc)))
		return -EFAULT;
	set_tls_desc(target, GDT_ENTRY_TLS_MIN + first, infobuf, n);
	return 0;
}

}
