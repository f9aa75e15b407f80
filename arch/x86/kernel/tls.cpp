// Thread-local descriptors: the three per-thread GDT slots a user program fills through
// set_thread_area (and clone and ptrace), loaded by every switch to the thread.
#include <asm/desc.h>
#include <asm/ldt.h>
#include <asm/paravirt.h>
#include <asm/segment.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {

bool tls_slot_ok(int idx) { return idx >= GDT_ENTRY_TLS_MIN && idx <= GDT_ENTRY_TLS_MAX; }

// An all-zero descriptor marks a free slot; set_tls_desc writes one for an empty record, which is
// how a slot is given back.
bool desc_empty(const desc_struct &d) { return d.a == 0 && d.b == 0; }

// The first free slot of the calling thread, or -1.
int get_free_idx()
{
	const thread_struct &t = current->thread;
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		if (desc_empty(t.tls_array[i]))
			return i + GDT_ENTRY_TLS_MIN;
	return -1;
}

}  // namespace

extern "C" {

// idx is a GDT entry number, not an array index, and is not checked here: the caller must keep idx
// to idx + n - 1 within the TLS slots.
void set_tls_desc(task_struct *p, int idx, const user_desc *info, int n)
{
	thread_struct &t = p->thread;
	for (int i = 0; i < n; i++) {
		desc_struct &d = t.tls_array[idx - GDT_ENTRY_TLS_MIN + i];
		if (ldt_empty(&info[i]))
			d = desc_struct{0, 0};
		else
			fill_ldt(&d, &info[i]);
	}
	// The CPU's GDT holds copies of the running thread's slots, so they are reloaded now; another
	// task gets its new ones when it is switched to.
	if (p == current)
		load_TLS(&t, smp_processor_id());
}

int do_set_thread_area(task_struct *p, int idx, user_desc __user *u_info, int can_allocate)
{
	user_desc info;
	if (copy_from_user(&info, u_info, sizeof(info)))
		return -EFAULT;
	if (idx == -1)
		idx = (int)info.entry_number;
	// Still -1 here means the record asked for any free slot. Without can_allocate it falls
	// through to the range check and gives -EINVAL.
	if (idx == -1 && can_allocate) {
		idx = get_free_idx();
		if (idx < 0)
			return -ESRCH;
		// The chosen number is reported before the slot is filled, so a fault here leaves the
		// thread's descriptors unchanged.
		if (put_user((unsigned int)idx, &u_info->entry_number))
			return -EFAULT;
	}
	if (!tls_slot_ok(idx))
		return -EINVAL;
	set_tls_desc(p, idx, &info, 1);
	return 0;
}

int do_get_thread_area(task_struct *p, int idx, user_desc __user *u_info)
{
	if (idx == -1) {
		unsigned int nr;
		if (get_user(nr, &u_info->entry_number))
			return -EFAULT;
		idx = (int)nr;
	}
	if (!tls_slot_ok(idx))
		return -EINVAL;
	user_desc info;
	fill_user_desc(&info, idx, &p->thread.tls_array[idx - GDT_ENTRY_TLS_MIN]);
	if (copy_to_user(u_info, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

long sys_set_thread_area(user_desc __user *u_info) { return do_set_thread_area(current, -1, u_info, 1); }

long sys_get_thread_area(user_desc __user *u_info) { return do_get_thread_area(current, -1, u_info); }

}
