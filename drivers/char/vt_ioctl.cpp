// The consoles' control calls: the keyboard's modes and tables, the display mode, console state
// and switching. Key events read the keyboard tables with interrupts off, so every change is
// made whole under the event lock: a new map is built before it is put in place, a replaced
// map is freed only after the lock is dropped, and an accent table is copied in before it is
// installed with its size.
#include <quorv/capability.h>
#include <quorv/console.h>
#include <quorv/consolemap.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/pid.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/errno.h>
#include <quorv/kbd_kern.h>
#include <quorv/kd.h>
#include <quorv/mutex.h>
#include <quorv/keyboard.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/uaccess.h>
#include <quorv/vt_kern.h>
#include <quorv/wait.h>

namespace {

// Waiters for console events; posted with interrupts off, so the list has its own lock.
struct vt_event {
	// A mask on the way in: the waiter sets the bits it wants, and vt_event_post overwrites them
	// with the event that came, beside console numbers counted from 1.
	unsigned int event;
	unsigned int oldev;
	unsigned int newev;
	unsigned int pad[4];
};
static_assert(sizeof(vt_event) == 28);

// One sleeper, on the stack of vt_waitactive or vt_wait_event. It is linked into vt_events from
// enqueue until the end of the sleep, so neither function may return in between.
struct vt_event_wait {
	list_head list;
	vt_event event;
	int done;
};

LIST_HEAD(vt_events);
DEFINE_SPINLOCK(vt_event_lock);
DECLARE_WAIT_QUEUE_HEAD(vt_event_waitqueue);

// done is cleared before the waiter is linked: a post may set it at once afterwards, and clearing
// it then would lose that event. Each call needs a matching vt_event_sleep to unlink the waiter.
void vt_event_enqueue(vt_event_wait *vw)
{
	unsigned long flags;
	vw->done = 0;
	spin_lock_irqsave(&vt_event_lock, flags);
	list_add(&vw->list, &vt_events);
	spin_unlock_irqrestore(&vt_event_lock, flags);
}

// Sleeps until the event came (done set) or a signal; the waiter leaves the list either way.
void vt_event_sleep(vt_event_wait *vw)
{
	unsigned long flags;
	wait_event_interruptible(vt_event_waitqueue, vw->done);
	// Once the waiter is off the list no post can write to it, so callers read done and event
	// without the lock. An event that comes after a signal but before this point still counts, as
	// callers test done.
	spin_lock_irqsave(&vt_event_lock, flags);
	list_del(&vw->list);
	spin_unlock_irqrestore(&vt_event_lock, flags);
}

struct vt_sizes {
	unsigned short v_rows;
	unsigned short v_cols;
	unsigned short v_scrollsize;
};

struct vt_consize {
	unsigned short v_rows, v_cols, v_vlin, v_clin, v_vcol, v_ccol;
};

struct vt_setactivate {
	unsigned int console;
	vt_mode mode;
};
static_assert(sizeof(vt_setactivate) == 12);

struct kbkeycode {
	unsigned int scancode, keycode;
};

struct consolefontdesc {
	unsigned short charcount;
	unsigned short charheight;
	unsigned char __user *chardata;
};

struct unimapdesc {
	unsigned short entry_ct;
	unipair __user *entries;
};

// The largest value each key-symbol type takes.
const unsigned char max_vals[] = {255, 255, 19, 19, 5, 255, 3, 8, 255, 25, 8, 255, 8, 255, 10};
// The table has 15 entries, so types 0 to 14 are accepted. The type must be tested against this
// bound before it is used as an index into max_vals.
constexpr unsigned NR_TYPES = sizeof(max_vals);

// vt_ioctl works this out once and hands it down as perm. Just the pointers are compared, so the
// reference from get_current_tty can be dropped before the result is used.
bool perm_of(tty_struct *tty)
{
	tty_struct *own = get_current_tty();
	bool ours = own == tty;
	tty_kref_put(own);
	return ours || capable(CAP_SYS_TTY_CONFIG);
}

template <typename T> int get(T *to, unsigned long arg)
{
	return copy_from_user(to, (const void __user *)arg, sizeof(T)) ? -EFAULT : 0;
}

// The size written is that of T as deduced, so casts at the call sites, such as (int) or (unsigned
// char), fix how many bytes the user's buffer receives.
template <typename T> int put(unsigned long arg, const T &from)
{
	return copy_to_user((void __user *)arg, &from, sizeof(T)) ? -EFAULT : 0;
}

struct kbsentry {
	unsigned char kb_func;
	unsigned char kb_string[512];
};
static_assert(sizeof(kbsentry) == 513);

// Setters of the key strings one at a time; the keyboard reads them under kbd_event_lock.
DEFINE_MUTEX(func_strings_mutex);

// Reads the request for its key number and writes back just the string and its terminator. The
// string passes through a heap buffer because copy_to_user may sleep, which is not allowed while
// kbd_event_lock is held.
int get_key_string(unsigned long arg)
{
	kbsentry *kbs = (kbsentry *)kmalloc(sizeof(kbsentry), GFP_KERNEL);
	if (!kbs)
		return -ENOMEM;
	int ret = 0;
	if (get(kbs, arg)) {
		ret = -EFAULT;
	} else {
		unsigned i = kbs->kb_func;
		size_t len = 0;
		bool overflow = false;
		unsigned long flags;
		spin_lock_irqsave(&kbd_event_lock, flags);
		if (const char *p = func_table[i]) {
			// Stops at 511 bytes to leave room for the terminator. A string of 600 bytes gives its
			// first 511; p[511] is then not zero, and the call returns -EOVERFLOW after copying
			// out the cut string.
			while (p[len] && len < sizeof(kbs->kb_string) - 1) {
				kbs->kb_string[len] = (unsigned char)p[len];
				len++;
			}
			overflow = p[len] != 0;
		}
		spin_unlock_irqrestore(&kbd_event_lock, flags);
		kbs->kb_string[len] = 0;
		if (copy_to_user((char __user *)arg + 1, kbs->kb_string, len + 1))
			ret = -EFAULT;
		else if (overflow)
			ret = -EOVERFLOW;
	}
	kfree(kbs);
	return ret;
}

// The strings live back to back in one buffer in key order. A change builds the whole new
// buffer aside and swaps it in under the keyboard's lock, so that a key never sees a string
// half moved; the old buffer is freed after, unless it is the built-in one.
int set_key_string(unsigned long arg)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	kbsentry *kbs = (kbsentry *)kmalloc(sizeof(kbsentry), GFP_KERNEL);
	if (!kbs)
		return -ENOMEM;
	if (get(kbs, arg)) {
		kfree(kbs);
		return -EFAULT;
	}
	// The user's bytes may hold no terminator, so the last one is forced and strlen ends within
	// the buffer.
	kbs->kb_string[sizeof(kbs->kb_string) - 1] = 0;
	unsigned key = kbs->kb_func;
	size_t newlen = strlen((const char *)kbs->kb_string);

	mutex_lock(&func_strings_mutex);
	size_t used = 0;
	for (unsigned i = 0; i < MAX_NR_FUNC; i++)
		if (func_table[i] && i != key)
			used += strlen(func_table[i]) + 1;
	used += newlen + 1;
	// Doubles until the strings fit: 700 bytes in use give a buffer of 1024 and leave 324 in
	// funcbufleft.
	size_t size = 256;
	while (size < used)
		size *= 2;
	char *fresh = (char *)kmalloc(size, GFP_KERNEL);
	if (!fresh) {
		mutex_unlock(&func_strings_mutex);
		kfree(kbs);
		return -ENOMEM;
	}
	static char *table[MAX_NR_FUNC];  // under func_strings_mutex
	char *q = fresh;
	for (unsigned i = 0; i < MAX_NR_FUNC; i++) {
		// The changed key takes its new string even if it had none before. The others are copied
		// from the old buffer and get new pointers, while keys without a string stay null.
		const char *src = i == key ? (const char *)kbs->kb_string : func_table[i];
		if (!src) {
			table[i] = nullptr;
			continue;
		}
		size_t n = strlen(src) + 1;
		memcpy(q, src, n);
		table[i] = q;
		q += n;
	}
	unsigned long flags;
	spin_lock_irqsave(&kbd_event_lock, flags);
	// Table, buffer and sizes change in one locked stretch, since the table's pointers lead into
	// the buffer. After the unlock nothing in func_table points into the old one, which is what
	// allows the kfree.
	char *old = funcbufptr;
	memcpy(func_table, table, sizeof(table));
	funcbufptr = fresh;
	funcbufsize = (int)size;
	funcbufleft = (int)(size - used);
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	if (old != func_buf)
		kfree(old);
	mutex_unlock(&func_strings_mutex);
	kfree(kbs);
	return 0;
}

// Looks up key kb_index in map kb_table. For a map that does not exist, index 0 answers
// K_NOSUCHMAP and the other indexes K_HOLE, so reading index 0 tells a missing map from one full
// of holes.
int get_key_entry(kbd_struct *kbd, unsigned long arg)
{
	kbentry e;
	if (get(&e, arg))
		return -EFAULT;
	unsigned long flags;
	spin_lock_irqsave(&kbd_event_lock, flags);
	u16 *map = key_maps[e.kb_table];
	unsigned short val;
	if (map) {
		val = map[e.kb_index];
		if (kbd->kbdmode != KBDTRANS_UNICODE && val >= 0xf000 && KSYM_TYPE(val) >= NR_TYPES)
			val = K_HOLE;
	} else {
		val = e.kb_index ? K_HOLE : K_NOSUCHMAP;
	}
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	e.kb_value = val;
	return put(arg, e);
}

// Changes one map entry. Index 0 is special: K_NOSUCHMAP there drops the whole map, and other
// values are just checked. A new map is allocated and filled before the lock is taken, as kmalloc
// with GFP_KERNEL may sleep.
int set_key_entry(kbd_struct *kbd, unsigned long arg)
{
	kbentry e;
	if (get(&e, arg))
		return -EFAULT;
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	unsigned int i = e.kb_index, s = e.kb_table, v = e.kb_value;
	unsigned long flags;

	if (!i && v == K_NOSUCHMAP) {  // free map s
		u16 *freed = nullptr;
		spin_lock_irqsave(&kbd_event_lock, flags);
		// Map 0 is kept whatever is asked, and the call still returns 0. A map without K_ALLOCATED
		// in entry 0 did not come from the kmalloc below, so it is unhooked but neither freed nor
		// counted down.
		if (s && key_maps[s]) {
			if (key_maps[s][0] == K_ALLOCATED) {
				freed = key_maps[s];
				keymap_count--;
			}
			key_maps[s] = nullptr;
		}
		spin_unlock_irqrestore(&kbd_event_lock, flags);
		kfree(freed);  // no event can hold it any more
		return 0;
	}

	// The hole as reads answer it (a missing map, or 8-bit mode) is the maps' own hole: a dump
	// loaded back must not turn holes into the Unicode character 0x200.
	if (v == K_HOLE)
		v = KSYM_HOLE;
	// Values from 0xf000 up carry a type and a value, and both are checked: type 2, for example,
	// allows values up to 19. Lower ones are plain characters, taken just in Unicode mode.
	if (v >= 0xf000) {
		if (KSYM_TYPE(v) >= NR_TYPES || KSYM_VAL(v) > max_vals[KSYM_TYPE(v)])
			return -EINVAL;
	} else if (kbd->kbdmode != KBDTRANS_UNICODE) {
		return -EINVAL;
	}
	// Entry 0 holds the K_ALLOCATED mark that the freeing branch looks for; overwriting it would
	// make an allocated map look like a built-in one, and its memory would never be freed.
	if (!i)  // entry 0 only validates
		return 0;

	u16 *fresh = nullptr;
	if (!key_maps[s]) {
		if (keymap_count >= MAX_NR_KEYMAPS && !capable(CAP_SYS_RESOURCE))
			return -EPERM;
		fresh = (u16 *)kmalloc(NR_KEYS * sizeof(u16), GFP_KERNEL);
		if (!fresh)
			return -ENOMEM;
		fresh[0] = K_ALLOCATED;
		for (int k = 1; k < NR_KEYS; k++)
			fresh[k] = KSYM_HOLE;
	}

	spin_lock_irqsave(&kbd_event_lock, flags);
	if (!key_maps[s] && fresh) {
		key_maps[s] = fresh;
		keymap_count++;
		fresh = nullptr;
	}
	u16 *map = key_maps[s];
	unsigned int ov = map[i];
	int ret = 0;
	// Setting or replacing the special symbol with value 15 needs CAP_SYS_ADMIN besides
	// CAP_SYS_TTY_CONFIG. The old entry is read under the same lock as the write, so it cannot
	// change after the test.
	if ((ov == KSYM(KSYM_SPECIAL, 15) || v == KSYM(KSYM_SPECIAL, 15)) && !capable(CAP_SYS_ADMIN))
		ret = -EPERM;
	else
		map[i] = (u16)v;
	// Just map 0 counts here. The range is tested first because a plain character has no type to
	// compare. When a shift key comes or goes, the shift state is recomputed before the lock lets
	// the next key event in.
	bool shift_changed =
		!ret && !s && ((ov >= 0xf000 && KSYM_TYPE(ov) == KSYM_SHIFT) ||
			       (v >= 0xf000 && KSYM_TYPE(v) == KSYM_SHIFT));
	if (shift_changed)
		compute_shiftstate();
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	kfree(fresh);  // another call put a map there first
	return ret;
}

// Returns a count followed by that many entries, in Unicode or 8-bit form. A snapshot is taken
// under the lock and copied out afterwards. The user's buffer must have room for the entries
// present, as no size is passed in.
int get_accents(unsigned long arg, bool uni)
{
	unsigned long flags;
	if (uni) {
		auto *a = (kbdiacrsuc *)kmalloc(sizeof(kbdiacrsuc), GFP_KERNEL);
		if (!a)
			return -ENOMEM;
		spin_lock_irqsave(&kbd_event_lock, flags);
		a->kb_cnt = accent_table_size;
		memcpy(a->kbdiacruc, accent_table, sizeof(a->kbdiacruc));
		spin_unlock_irqrestore(&kbd_event_lock, flags);
		int ret = copy_to_user((void __user *)arg, a, sizeof(a->kb_cnt) + a->kb_cnt * sizeof(kbdiacruc))
				  ? -EFAULT
				  : 0;
		kfree(a);
		return ret;
	}
	auto *a = (kbdiacrs *)kmalloc(sizeof(kbdiacrs), GFP_KERNEL);
	if (!a)
		return -ENOMEM;
	spin_lock_irqsave(&kbd_event_lock, flags);
	a->kb_cnt = accent_table_size;
	for (unsigned i = 0; i < a->kb_cnt; i++) {
		a->kbdiacr[i].diacr = (unsigned char)conv_uni_to_8bit(accent_table[i].diacr);
		a->kbdiacr[i].base = (unsigned char)conv_uni_to_8bit(accent_table[i].base);
		a->kbdiacr[i].result = (unsigned char)conv_uni_to_8bit(accent_table[i].result);
	}
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	// The length follows the count: the rest of the buffer was never filled and must not reach the
	// user.
	int ret = copy_to_user((void __user *)arg, a, sizeof(a->kb_cnt) + a->kb_cnt * sizeof(kbdiacr))
			  ? -EFAULT
			  : 0;
	kfree(a);
	return ret;
}

// The whole table is read and converted first: a fault leaves the old one in place.
int set_accents(unsigned long arg, bool uni)
{
	unsigned int ct;
	if (get(&ct, arg))
		return -EFAULT;
	// The count is bounded before it is used in a size. MAX_DIACR itself is refused too, while 0
	// is valid and empties the table.
	if (ct >= MAX_DIACR)
		return -EINVAL;
	auto *table = (kbdiacruc *)kmalloc(MAX_DIACR * sizeof(kbdiacruc), GFP_KERNEL);
	if (!table)
		return -ENOMEM;
	const char __user *src = (const char __user *)arg + sizeof(unsigned int);
	int ret = 0;
	if (uni) {
		if (copy_from_user(table, src, ct * sizeof(kbdiacruc)))
			ret = -EFAULT;
	} else {
		for (unsigned i = 0; i < ct && !ret; i++) {
			kbdiacr d;
			if (copy_from_user(&d, src + i * sizeof(d), sizeof(d)))
				ret = -EFAULT;
			table[i] = {conv_8bit_to_uni(d.diacr), conv_8bit_to_uni(d.base), conv_8bit_to_uni(d.result)};
		}
	}
	if (!ret) {
		unsigned long flags;
		spin_lock_irqsave(&kbd_event_lock, flags);
		memcpy(accent_table, table, ct * sizeof(kbdiacruc));
		accent_table_size = ct;
		spin_unlock_irqrestore(&kbd_event_lock, flags);
	}
	kfree(table);
	return ret;
}

// arg is the user's K_ constant and kbdmode the internal one. get_kbd_mode maps back, so a new
// mode must be added to both. An unknown value changes nothing and flushes no input.
int set_kbd_mode(tty_struct *tty, kbd_struct *kbd, unsigned long arg)
{
	unsigned long flags;
	spin_lock_irqsave(&kbd_event_lock, flags);
	int ret = 0;
	switch (arg) {
	case K_RAW: kbd->kbdmode = KBDTRANS_RAW; break;
	case K_MEDIUMRAW: kbd->kbdmode = KBDTRANS_MEDIUMRAW; break;
	case K_XLATE:
		kbd->kbdmode = KBDTRANS_XLATE;
		// The translated modes recompute the shift state under the same lock as the mode change,
		// so no key event sees the new mode with the old state.
		compute_shiftstate();
		break;
	case K_UNICODE:
		kbd->kbdmode = KBDTRANS_UNICODE;
		compute_shiftstate();
		break;
	default: ret = -EINVAL;
	}
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	if (!ret)
		tty_ldisc_flush(tty);
	return ret;
}

int get_kbd_mode(const kbd_struct *kbd)
{
	switch (kbd->kbdmode) {
	case KBDTRANS_RAW: return K_RAW;
	case KBDTRANS_MEDIUMRAW: return K_MEDIUMRAW;
	case KBDTRANS_UNICODE: return K_UNICODE;
	default: return K_XLATE;
	}
}

// Values 2 and 3 are taken as KDMODE_TEXT. The screen is touched just for the console being shown;
// for a hidden one the mode is recorded, and complete_change_console blanks or unblanks when it
// comes to the front.
int set_mode(vc_data *vc, unsigned long arg)
{
	switch (arg) {
	case KDMODE_GRAPHICS: break;
	case KDMODE_TEXT: case 2: case 3: arg = KDMODE_TEXT; break;
	default: return -EINVAL;
	}
	if (vc->vc_mode == (unsigned char)arg)
		return 0;
	vc->vc_mode = (unsigned char)arg;
	if (vc->vc_num != fg_console)
		return 0;
	acquire_console_sem();
	if (arg == KDMODE_TEXT)
		do_unblank_screen(1);
	else
		do_blank_screen(1);
	release_console_sem();
	return 0;
}

// The tests must run in this order, as each pointer may be followed only after the one before it
// is known to be set. An allocated console without an open tty counts as free.
bool in_use(unsigned i)
{
	return vc_cons_allocated(i) && vc_cons[i].d->vc_tty && vc_cons[i].d->vc_tty->count;
}

// Busy consoles stay: one a tty has open, the one shown, or the one holding the selection.
bool busy(unsigned i) { return in_use(i) || (int)i == fg_console || (sel_cons && vc_cons[i].d == sel_cons); }

// arg counts from 1, and 0 means every console that is not busy. The loop starts at index 1, and a
// request for console 1 frees nothing, so the first console always stays. The semaphore covers
// both the busy test and the freeing.
int vt_deallocate(unsigned long arg)
{
	if (arg > MAX_NR_CONSOLES)
		return -ENXIO;
	int ret = 0;
	acquire_console_sem();
	if (arg == 0) {
		for (unsigned i = 1; i < MAX_NR_CONSOLES; i++)
			if (!busy(i))
				vc_deallocate(i);
	} else if (busy((unsigned)arg - 1)) {
		ret = -EBUSY;
	} else if (arg > 1) {
		vc_deallocate((unsigned)arg - 1);
	}
	release_console_sem();
	return ret;
}

// Until console n (1-based) is shown. The waiter is queued before the check, so a switch
// between the two is not missed.
int vt_waitactive(int n)
{
	vt_event_wait vw;
	for (;;) {
		vw.event.event = VTEV_SWITCH;
		vt_event_enqueue(&vw);
		if (n == fg_console + 1) {
			// The console is already shown: done is set by hand so that the sleep returns at once
			// and just unlinks the waiter.
			vw.done = 1;
			vt_event_sleep(&vw);
			return 0;
		}
		vt_event_sleep(&vw);
		if (!vw.done)
			return -EINTR;
		// A switch to another console also ends the sleep, and the loop then queues again. newev
		// was made 1-based by the poster, so showing index 2 matches n = 3.
		if (vw.event.newev == (unsigned)n)
			return 0;
	}
}

int vt_wait_event(unsigned long arg)
{
	vt_event_wait vw;
	if (get(&vw.event, arg))
		return -EFAULT;
	if (vw.event.event & ~VTEV_MASK)
		return -EINVAL;
	vt_event_enqueue(&vw);
	vt_event_sleep(&vw);
	if (!vw.done)
		return -EINTR;
	return put(arg, vw.event);
}

// Makes the calling process the owner of the console's switching. The console holds one reference
// to its owner's pid, so the old one is put and a new one taken. Callers hold the console
// semaphore, and the user's frsig is ignored.
void take_control(vc_data *vc, const vt_mode &mode)
{
	vc->vt_mode = mode;
	vc->vt_mode.frsig = 0;
	put_pid(vc->vt_pid);
	vc->vt_pid = get_pid(task_pid(current));
}

int vt_set_mode(vc_data *vc, unsigned long arg)
{
	vt_mode tmp;
	if (get(&tmp, arg))
		return -EFAULT;
	if (tmp.mode != VTMODE_AUTO && tmp.mode != VTMODE_PROCESS)
		return -EINVAL;
	acquire_console_sem();
	take_control(vc, tmp);
	// -1 means that no switch is pending, so a request still waiting for the former owner's answer
	// is dropped.
	vc->vt_newvt = -1;
	release_console_sem();
	return 0;
}

// Ownership and mode are set under one hold of the semaphore, before set_console asks for the
// switch. The console number counts from 1 for the user and is turned into an index here.
int vt_set_activate(unsigned long arg)
{
	vt_setactivate va;
	if (get(&va, arg))
		return -EFAULT;
	if (va.console == 0 || va.console > MAX_NR_CONSOLES)
		return -ENXIO;
	unsigned con = va.console - 1;
	acquire_console_sem();
	int ret = vc_allocate(con);
	if (!ret)
		take_control(vc_cons[con].d, va.mode);
	release_console_sem();
	if (ret)
		return ret;
	set_console((int)con);
	return 0;
}

// The controlling process's answer to a switch request (or to acquiring the console).
int vt_release_display(vc_data *vc, unsigned long arg)
{
	if (vc->vt_mode.mode != VTMODE_PROCESS)
		return -EINVAL;
	int ret = 0;
	acquire_console_sem();
	// change_console leaves the index of the wanted console in vt_newvt. With one pending, arg 0
	// refuses it and any other value lets it go on; with none, just VT_ACKACQ is accepted.
	if (vc->vt_newvt >= 0) {
		if (arg == 0) {
			vc->vt_newvt = -1;  // the switch is refused
		} else {
			int newvt = vc->vt_newvt;
			// Cleared before the switch, so that one request cannot be completed twice. The target
			// goes through vc_allocate again, since it may have been freed while the owner was
			// deciding.
			vc->vt_newvt = -1;
			ret = vc_allocate((unsigned)newvt);
			if (!ret)
				complete_change_console(vc_cons[newvt].d);
		}
	} else if (arg != VT_ACKACQ) {
		ret = -EINVAL;
	}
	release_console_sem();
	return ret;
}

int vt_resize(unsigned long arg)
{
	vt_sizes sz;
	if (get(&sz, arg))
		return -EFAULT;
	for (unsigned i = 0; i < MAX_NR_CONSOLES; i++) {
		acquire_console_sem();
		if (vc_cons_allocated(i)) {
			vc_cons[i].d->vc_resize_user = 1;
			vc_resize(vc_cons[i].d, sz.v_cols, sz.v_rows);
		}
		release_console_sem();
	}
	return 0;
}

int vt_resize_ex(vc_data *vc, unsigned long arg)
{
	vt_consize cs;
	if (get(&cs, arg))
		return -EFAULT;
	// Rows may be given directly or through heights: 400 scan lines with a character height of 16
	// give 25. If v_rows is set too it must agree, or the call fails before any console is
	// touched. Without v_vlin, vc's own scan lines are used.
	unsigned vlin = cs.v_vlin ? cs.v_vlin : vc->vc_scan_lines;
	if (cs.v_clin) {
		unsigned rows = vlin / cs.v_clin;
		if (!cs.v_rows)
			cs.v_rows = (unsigned short)rows;
		else if (cs.v_rows != rows)
			return -EINVAL;
	}
	// Columns work the same way but need both numbers: 720 with a character width of 9 gives 80.
	if (cs.v_vcol && cs.v_ccol) {
		unsigned cols = cs.v_vcol / cs.v_ccol;
		if (!cs.v_cols)
			cs.v_cols = (unsigned short)cols;
		else if (cs.v_cols != cols)
			return -EINVAL;
	}
	if (cs.v_clin > 32)
		return -EINVAL;
	for (unsigned i = 0; i < MAX_NR_CONSOLES; i++) {
		acquire_console_sem();
		if (vc_cons_allocated(i)) {
			vc_data *c = vc_cons[i].d;
			if (cs.v_vlin)
				c->vc_scan_lines = cs.v_vlin;
			if (cs.v_clin)
				c->vc_font.height = cs.v_clin;
			c->vc_resize_user = 1;
			vc_resize(c, cs.v_cols, cs.v_rows);
		}
		release_console_sem();
	}
	return 0;
}

int font_op(vc_data *vc, bool perm, unsigned long arg)
{
	console_font_op op;
	if (get(&op, arg))
		return -EFAULT;
	if (!perm && op.op != KD_FONT_OP_GET)
		return -EPERM;
	int ret = con_font_op(vc, &op);
	if (ret)
		return ret;
	return put(arg, op);
}

// Turns the descriptor into a console_font_op with a fixed width of 8 and runs it on the console
// being shown, whichever one the call came through. Height and count are written back after a
// read; for setting, the caller must have tested perm.
int fontx(bool set, unsigned long arg)
{
	consolefontdesc cfd;
	if (get(&cfd, arg))
		return -EFAULT;
	console_font_op op = {set ? (unsigned)KD_FONT_OP_SET : (unsigned)KD_FONT_OP_GET, KD_FONT_FLAG_OLD, 8,
			      cfd.charheight, cfd.charcount, cfd.chardata};
	int ret = con_font_op(vc_cons[fg_console].d, &op);
	if (ret || set)
		return ret;
	cfd.charheight = (unsigned short)op.height;
	cfd.charcount = (unsigned short)op.charcount;
	return put(arg, cfd);
}

// Without perm just the map of the console being shown can be read. con_get_unimap gets the
// address of entry_ct in the user's descriptor, not in the local copy.
int unimap(vc_data *vc, bool perm, bool set, unsigned long arg)
{
	unimapdesc ud;
	if (get(&ud, arg))
		return -EFAULT;
	if (!access_ok(VERIFY_WRITE, ud.entries, ud.entry_ct * sizeof(unipair)))
		return -EFAULT;
	if (set)
		return perm ? con_set_unimap(vc, ud.entry_ct, ud.entries) : -EPERM;
	if (!perm && fg_console != vc->vc_num)
		return -EPERM;
	return con_get_unimap(vc, ud.entry_ct, &((unimapdesc __user *)arg)->entry_ct, ud.entries);
}

// The registration holds its own reference to the caller's pid and replaces the one before it.
// Both pid and signal change under the lock, so they stay matched.
int spawn_signal(bool perm, unsigned long arg)
{
	if (!perm || !capable(CAP_KILL))
		return -EPERM;
	if (arg < 1 || arg > 64 || arg == SIGKILL)
		return -EINVAL;
	spin_lock_irq(&vt_spawn_con.lock);
	put_pid(vt_spawn_con.pid);
	vt_spawn_con.pid = get_pid(task_pid(current));
	vt_spawn_con.sig = (int)arg;
	spin_unlock_irq(&vt_spawn_con.lock);
	return 0;
}

int keycode(bool set, unsigned long arg)
{
	kbkeycode kc;
	if (get(&kc, arg))
		return -EFAULT;
	if (set)
		return capable(CAP_SYS_TTY_CONFIG) ? setkeycode(kc.scancode, kc.keycode) : -EPERM;
	int kcode = getkeycode(kc.scancode);
	if (kcode < 0)
		return kcode;
	return put(arg + offsetof(kbkeycode, keycode), (unsigned)kcode);
}

int kbd_repeat_ioctl(unsigned long arg)
{
	kbd_repeat rep;
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	if (get(&rep, arg))
		return -EFAULT;
	int ret = kbd_rate(&rep);
	if (ret)
		return ret;
	return put(arg, rep);
}

// The text-mode registers' ports, one at a time or all 44 from 0x3b4.
constexpr unsigned long GPFIRST = 0x3b4, GPLAST = 0x3df, GPNUM = GPLAST - GPFIRST + 1;

int io_port(unsigned long from, unsigned long num, int on)
{
	return sys_ioperm(from, num, on) ? -ENXIO : 0;
}

}  // namespace

extern "C" {

// Fills in each waiter whose mask has the event, then wakes the queue; sleepers whose done is
// still 0 go back to sleep. The console numbers come in 0-based and are stored 1-based. done must
// be set before the wake-up, or its waiter would sleep on.
void vt_event_post(unsigned int event, unsigned int old_vc, unsigned int new_vc)
{
	unsigned long flags;
	vt_event_wait *ve;
	spin_lock_irqsave(&vt_event_lock, flags);
	list_for_each_entry(ve, &vt_events, list) {
		if (ve->event.event & event) {
			ve->event.event = event;
			ve->event.oldev = old_vc + 1;
			ve->event.newev = new_vc + 1;
			ve->done = 1;
		}
	}
	spin_unlock_irqrestore(&vt_event_lock, flags);
	wake_up_interruptible(&vt_event_waitqueue);
}

// Shows vc: the screen is redrawn, the blanking follows a change between text and graphics,
// and a process-controlled console's owner is told it has the console.
void complete_change_console(vc_data *vc)
{
	warn_console_unlocked();
	// Noted before redraw_screen, after which fg_console may no longer name the old console.
	int old = fg_console;
	last_console = fg_console;
	unsigned char old_vc_mode = vc_cons[fg_console].d->vc_mode;
	redraw_screen(vc, 1);
	auto follow_mode = [&]() {
		if (old_vc_mode == vc->vc_mode)
			return;
		if (vc->vc_mode == KDMODE_TEXT)
			do_unblank_screen(1);
		else
			do_blank_screen(1);
	};
	follow_mode();
	if (vc->vt_mode.mode == VTMODE_PROCESS && kill_pid(vc->vt_pid, vc->vt_mode.acqsig, 1)) {
		// Its owner is gone: the console goes back to automatic switching.
		reset_vc(vc);
		// reset_vc may have changed vc_mode, so the blanking is settled again.
		follow_mode();
	}
	vt_event_post(VTEV_SWITCH, (unsigned)old, vc->vc_num);
}

// Starts a switch, with the console semaphore held. A process-controlled foreground console first
// gets relsig, and its owner finishes or refuses the switch through vt_release_display; otherwise
// the switch is completed here. A console in graphics mode with no owner to ask keeps the screen.
void change_console(vc_data *new_vc)
{
	warn_console_unlocked();
	if (!new_vc || new_vc->vc_num == (unsigned)fg_console || vt_dont_switch)
		return;
	vc_data *vc = vc_cons[fg_console].d;
	if (vc->vt_mode.mode == VTMODE_PROCESS) {
		vc->vt_newvt = (int)new_vc->vc_num;
		if (kill_pid(vc->vt_pid, vc->vt_mode.relsig, 1) == 0)
			return;  // the switch completes when the owner releases the console
		// The owner cannot be signalled and so would never answer; the console is reset and the
		// switch goes on without it.
		reset_vc(vc);
	}
	if (vc->vc_mode == KDMODE_GRAPHICS)
		return;
	complete_change_console(new_vc);
}

void pm_set_vt_switch(int do_switch)
{
	acquire_console_sem();
	disable_vt_switch = !do_switch;
	release_console_sem();
}
EXPORT_SYMBOL(pm_set_vt_switch);

// Returns the index of the console shown before, so the caller can go back, or 0 at once if
// switching is disabled. vt is 0-based while vt_waitactive counts from 1. The call sleeps until
// the console is shown and must not be made with the console semaphore held.
int vt_move_to_console(unsigned int vt, int alloc)
{
	if (disable_vt_switch)
		return 0;
	int prev = fg_console;
	if (alloc) {
		acquire_console_sem();
		int ret = vc_allocate(vt);
		release_console_sem();
		if (ret)
			return -ENOSPC;
	}
	if (set_console((int)vt))
		return -EIO;
	if (vt_waitactive((int)vt + 1))
		return -EINTR;
	return prev;
}

// The multiplexed request: a subcode byte, then its data.
int tiocquorv(tty_struct *tty, unsigned long arg)
{
	char __user *p = (char __user *)arg;
	// For a foreign terminal this call asks for CAP_SYS_ADMIN, not the CAP_SYS_TTY_CONFIG of
	// perm_of.
	tty_struct *own = get_current_tty();
	bool ours = own == tty;
	tty_kref_put(own);
	if (!ours && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	char type;
	if (get_user(type, p))
		return -EFAULT;
	int ret;
	lock_kernel();
	switch (type) {
	// Data for subcodes 2, 10 and 11 begin at byte 1, but subcode 13 reads its int at offset 4.
	// Subcodes 6, 7 and 17 write a one-byte answer over the subcode itself, while 12 and 15 answer
	// through the return value.
	case 2:
		acquire_console_sem();
		ret = set_selection(p + 1, tty);
		release_console_sem();
		break;
	case 3: ret = paste_selection(tty); break;
	case 4:
		acquire_console_sem();
		unblank_screen();
		release_console_sem();
		ret = 0;
		break;
	case 5: ret = sel_loadlut(p); break;
	case 6: ret = put_user((char)shift_state, p); break;
	case 7: ret = put_user((char)mouse_reporting(), p); break;
	case 10: {
		unsigned char mode;
		ret = get_user(mode, p + 1);
		if (!ret)
			set_vesa_blank_mode(mode);
		break;
	}
	case 11: {
		unsigned char con;
		if (!capable(CAP_SYS_ADMIN))
			ret = -EPERM;
		else if (!(ret = get_user(con, p + 1)))
			kmsg_redirect = con;
		break;
	}
	case 12: ret = fg_console; break;
	case 13: {
		int lines;
		ret = get_user(lines, (int __user *)(p + 4));
		if (!ret)
			scrollfront(vc_cons[fg_console].d, lines);
		break;
	}
	case 14:
		acquire_console_sem();
		blank_screen_now();
		release_console_sem();
		ret = 0;
		break;
	case 15: ret = console_blanked; break;
	case 17: ret = put_user((char)kmsg_redirect, p); break;
	default: ret = -EINVAL; break;
	}
	unlock_kernel();
	return ret;
}

// The display: sound, I/O ports, screen maps, fonts, colours and the text/graphics mode.
static int kd_display_ioctl(vc_data *vc, bool perm, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case KD_IOC_SOUND:
		if (!perm)
			return -EPERM;
		kd_mksound(arg ? 1193182 / (unsigned)arg : 0, 0);
		return 0;
	case KD_IOC_TONE: {
		if (!perm)
			return -EPERM;
		// The high 16 bits are milliseconds: with HZ at 250, 100 gives 25 ticks, but 3 gives 750 /
		// 1000 = 0. No ticks or no count means frequency 0, and the test also keeps the division
		// from a zero count.
		unsigned ticks = HZ * ((arg >> 16) & 0xffff) / 1000;
		unsigned count = arg & 0xffff;
		kd_mksound(ticks && count ? 1193182 / count : 0, ticks);
		return 0;
	}
	case KD_IOC_ADD_IO:
	case KD_IOC_DEL_IO:
		if (arg < GPFIRST || arg > GPLAST)
			return -EINVAL;
		return io_port(arg, 1, cmd == KD_IOC_ADD_IO);
	case KD_IOC_ENABLE_IO:
	case KD_IOC_DISABLE_IO: return io_port(GPFIRST, GPNUM, cmd == KD_IOC_ENABLE_IO);
	case KD_IOC_MAP_DISPLAY:
	case KD_IOC_UNMAP_DISPLAY: return -EINVAL;
	case KD_IOC_GET_SCREEN_MAP: return con_get_trans_old((unsigned char __user *)arg);
	case KD_IOC_PUT_SCREEN_MAP: return perm ? con_set_trans_old((unsigned char __user *)arg) : -EPERM;
	case KD_IOC_GET_UNI_SCREEN_MAP: return con_get_trans_new((unsigned short __user *)arg);
	case KD_IOC_PUT_UNI_SCREEN_MAP:
		return perm ? con_set_trans_new((unsigned short __user *)arg) : -EPERM;
	case KD_IOC_GET_FONT: {
		console_font_op op = {KD_FONT_OP_GET, KD_FONT_FLAG_OLD, 8, 32, 256, (unsigned char __user *)arg};
		return con_font_op(vc_cons[fg_console].d, &op);
	}
	case KD_IOC_PUT_FONT: {
		if (!perm)
			return -EPERM;
		console_font_op op = {KD_FONT_OP_SET, KD_FONT_FLAG_OLD | KD_FONT_FLAG_DONT_RECALC, 8, 0, 256,
				      (unsigned char __user *)arg};
		return con_font_op(vc_cons[fg_console].d, &op);
	}
	case KD_IOC_GET_FONTX: return fontx(false, arg);
	case KD_IOC_PUT_FONTX: return perm ? fontx(true, arg) : -EPERM;
	case KD_IOC_RESET_FONT: return perm ? -ENOSYS : -EPERM;
	case KD_IOC_FONT_OP: return font_op(vc, perm, arg);
	case KD_IOC_GET_COLORMAP: return con_get_cmap((unsigned char __user *)arg);
	case KD_IOC_PUT_COLORMAP: return perm ? con_set_cmap((unsigned char __user *)arg) : -EPERM;
	case KD_IOC_GET_UNIMAP: return unimap(vc, perm, false, arg);
	case KD_IOC_PUT_UNIMAP: return unimap(vc, perm, true, arg);
	case KD_IOC_CLEAR_UNIMAP: {
		if (!perm)
			return -EPERM;
		unimapinit ui;
		if (get(&ui, arg))
			return -EFAULT;
		return con_clear_unimap(vc, &ui);
	}
	case KD_IOC_GET_MODE: return put(arg, (int)vc->vc_mode);
	case KD_IOC_SET_MODE: return perm ? set_mode(vc, arg) : -EPERM;
	case VT_IOC_GET_HIGH_FONT_MASK: return put(arg, (unsigned short)vc->vc_hi_font_mask);

	// vt_ioctl takes this value to mean that the command belongs to another group and tries the
	// next one, so a known command must not return it.
	default: return -ENOIOCTLCMD;
	}
}

// The keyboard of the console: its type, key codes and maps, lock flags, LEDs and modes.
static int kd_keyboard_ioctl(tty_struct *tty, kbd_struct *kbd, bool perm, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case KD_IOC_KBD_TYPE: return put(arg, (unsigned char)KB_101);
	case KD_IOC_GET_KEYCODE: return keycode(false, arg);
	case KD_IOC_SET_KEYCODE: return keycode(true, arg);
	case KD_IOC_SPAWN_SIGNAL: return spawn_signal(perm, arg);
	case KD_IOC_KBD_REPEAT: return kbd_repeat_ioctl(arg);
	case KD_IOC_GET_LOCK_FLAGS:
		// Current flags sit in bits 0 to 2 and defaults in bits 4 to 6: current 2 with default 1
		// reads as 0x12.
		return put(arg, (unsigned char)(kbd->ledflagstate | kbd->default_ledflagstate << 4));
	case KD_IOC_SET_LOCK_FLAGS:
		if (!perm)
			return -EPERM;
		// Bits 3 and 7 and all above the byte must be clear, so 0x12 passes and 0x08 does not.
		if (arg & ~0x77ul)
			return -EINVAL;
		kbd->ledflagstate = arg & 7;
		kbd->default_ledflagstate = (arg >> 4) & 7;
		set_leds();
		return 0;
	case KD_IOC_GET_LEDS: return put(arg, getledstate());
	case KD_IOC_SET_LEDS:
		if (!perm)
			return -EPERM;
		setledstate(kbd, (unsigned int)arg);
		return 0;
	case KD_IOC_GET_KBD_MODE: return put(arg, get_kbd_mode(kbd));
	case KD_IOC_SET_KBD_MODE: return perm ? set_kbd_mode(tty, kbd, arg) : -EPERM;
	case KD_IOC_GET_META:
		return put(arg, vc_kbd_mode(kbd, KBDMODE_META_ESC) ? (int)K_ESCPREFIX : (int)K_METABIT);
	case KD_IOC_SET_META:
		if (arg == K_METABIT)
			clr_vc_kbd_mode(kbd, KBDMODE_META_ESC);
		else if (arg == K_ESCPREFIX)
			set_vc_kbd_mode(kbd, KBDMODE_META_ESC);
		else
			return -EINVAL;
		return 0;
	case KD_IOC_GET_KEY_STRING: return get_key_string(arg);
	// No perm here: the setters of strings and entries ask for CAP_SYS_TTY_CONFIG themselves, so
	// owning the terminal is not enough. For the accent tables below it is.
	case KD_IOC_SET_KEY_STRING: return set_key_string(arg);
	case KD_IOC_GET_KEY_ENTRY: return get_key_entry(kbd, arg);
	case KD_IOC_SET_KEY_ENTRY: return set_key_entry(kbd, arg);
	case KD_IOC_GET_ACCENTS: return get_accents(arg, false);
	case KD_IOC_GET_ACCENTS_UNI: return get_accents(arg, true);
	case KD_IOC_SET_ACCENTS: return perm ? set_accents(arg, false) : -EPERM;
	case KD_IOC_SET_ACCENTS_UNI: return perm ? set_accents(arg, true) : -EPERM;
	default: return -ENOIOCTLCMD;
	}
}

// The virtual terminals: their switching mode, allocation, activation and state.
static int vt_terminal_ioctl(tty_struct *tty, vc_data *vc, bool perm, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case VT_IOC_GET_MODE: {
		acquire_console_sem();
		vt_mode mode = vc->vt_mode;
		release_console_sem();
		return put(arg, mode);
	}
	case VT_IOC_SET_MODE: return perm ? vt_set_mode(vc, arg) : -EPERM;
	case VT_IOC_RELEASE_DISPLAY: return perm ? vt_release_display(vc, arg) : -EPERM;
	case VT_IOC_SET_ACTIVATE: return perm ? vt_set_activate(arg) : -EPERM;
	case VT_IOC_RESIZE: return perm ? vt_resize(arg) : -EPERM;
	case VT_IOC_RESIZE_EX: return perm ? vt_resize_ex(vc, arg) : -EPERM;
	case VT_IOC_LOCK_SWITCH:
	case VT_IOC_UNLOCK_SWITCH:
		if (!capable(CAP_SYS_TTY_CONFIG))
			return -EPERM;
		// One flag for all consoles: change_console drops each request while it is set.
		vt_dont_switch = cmd == VT_IOC_LOCK_SWITCH;
		return 0;
	case VT_IOC_WAIT_EVENT: return vt_wait_event(arg);
	case VT_IOC_FIRST_FREE:
		// Nothing is reserved: another process may open the console before the caller does. -1
		// means that all are in use.
		for (unsigned i = 0; i < MAX_NR_CONSOLES; i++)
			if (!in_use(i))
				return put(arg, (int)i + 1);
		return put(arg, -1);
	case VT_IOC_GET_STATE: {
		vt_stat st;
		if (get(&st, arg))
			return -EFAULT;
		// Bit 0 is always set and bit i + 1 stands for index i, so 16 bits hold 15 consoles. With
		// consoles 1 and 3 open the state is 1 | 2 | 8 = 0x0b.
		unsigned short state = 1;
		for (unsigned i = 0; i < 15; i++)
			if (in_use(i))
				state = (unsigned short)(state | (1u << (i + 1)));
		st.v_active = (unsigned short)(fg_console + 1);
		st.v_state = state;
		return put(arg, st);
	}
	case VT_IOC_ACTIVATE: {
		if (!perm)
			return -EPERM;
		if (arg == 0 || arg > MAX_NR_CONSOLES)
			return -ENXIO;
		acquire_console_sem();
		int ret = vc_allocate((unsigned)arg - 1);
		release_console_sem();
		if (!ret)
			set_console((int)arg - 1);
		return ret;
	}
	case VT_IOC_WAIT_ACTIVE:
		if (!perm)
			return -EPERM;
		if (arg == 0 || arg > MAX_NR_CONSOLES)
			return -ENXIO;
		return vt_waitactive((int)arg);
	case VT_IOC_DEALLOCATE: return vt_deallocate(arg);
	case TIOCQUORV: return tiocquorv(tty, arg);
	default: return -ENOIOCTLCMD;
	}
}

// Tries the three groups in turn until one knows the command; any other result, errors included,
// is final. A tty without an allocated console is turned away first, as the handlers use vc
// unchecked.
int vt_ioctl(tty_struct *tty, file *, unsigned int cmd, unsigned long arg)
{
	vc_data *vc = (vc_data *)tty->driver_data;
	if (!vc || !vc_cons_allocated(vc->vc_num))
		return -ENOIOCTLCMD;
	kbd_struct *kbd = &kbd_table[vc->vc_num];
	bool perm = perm_of(tty);

	int ret = kd_display_ioctl(vc, perm, cmd, arg);
	if (ret == -ENOIOCTLCMD)
		ret = kd_keyboard_ioctl(tty, kbd, perm, cmd, arg);
	if (ret == -ENOIOCTLCMD)
		ret = vt_terminal_ioctl(tty, vc, perm, cmd, arg);
	return ret;
}
}
