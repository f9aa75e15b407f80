// The consoles' control calls: the keyboard's modes and tables, the display mode, console state
// and switching. Key events read the keyboard tables with interrupts off, so every change is
// made whole under the event lock: a new map is built before it is put in place, a replaced
// map is freed only after the lock is dropped, and an accent table is copied in before it is
// installed with its size.
#include <quorv/capability.h>
#include <quorv/console.h>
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

DECLARE_WAIT_QUEUE_HEAD(vt_switch_wait);

// The largest value each key-symbol type takes.
const unsigned char max_vals[] = {255, 255, 19, 19, 5, 255, 3, 8, 255, 25, 8, 255, 8, 255, 10};
constexpr unsigned NR_TYPES = sizeof(max_vals);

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
	kbs->kb_string[sizeof(kbs->kb_string) - 1] = 0;
	unsigned key = kbs->kb_func;
	size_t newlen = strlen((const char *)kbs->kb_string);

	mutex_lock(&func_strings_mutex);
	size_t used = 0;
	for (unsigned i = 0; i < MAX_NR_FUNC; i++)
		if (func_table[i] && i != key)
			used += strlen(func_table[i]) + 1;
	used += newlen + 1;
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

	if (v >= 0xf000) {
		if (KSYM_TYPE(v) >= NR_TYPES || KSYM_VAL(v) > max_vals[KSYM_TYPE(v)])
			return -EINVAL;
	} else if (kbd->kbdmode != KBDTRANS_UNICODE) {
		return -EINVAL;
	}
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
	if ((ov == KSYM(KSYM_SPECIAL, 15) || v == KSYM(KSYM_SPECIAL, 15)) && !capable(CAP_SYS_ADMIN))
		ret = -EPERM;
	else
		map[i] = (u16)v;
	bool shift_changed =
		!ret && !s && ((ov >= 0xf000 && KSYM_TYPE(ov) == KSYM_SHIFT) ||
			       (v >= 0xf000 && KSYM_TYPE(v) == KSYM_SHIFT));
	if (shift_changed)
		compute_shiftstate();
	spin_unlock_irqrestore(&kbd_event_lock, flags);
	kfree(fresh);  // another call put a map there first
	return ret;
}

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
	if (arg == KDMODE_TEXT) {  // blanking for graphics waits for the screen blanker
		acquire_console_sem();
		do_unblank_screen(1);
		release_console_sem();
	}
	return 0;
}

bool in_use(unsigned i)
{
	return vc_cons_allocated(i) && vc_cons[i].d->vc_tty && vc_cons[i].d->vc_tty->count;
}

// Busy consoles stay: one a tty has open, the one shown, or the one holding the selection.
bool busy(unsigned i) { return in_use(i) || (int)i == fg_console || (sel_cons && vc_cons[i].d == sel_cons); }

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

int vt_waitactive(int n)
{
	int ret = wait_event_interruptible(vt_switch_wait, fg_console + 1 == n);
	return ret ? -EINTR : 0;
}

}  // namespace

extern "C" {

void vt_switch_done(void) { wake_up_interruptible(&vt_switch_wait); }

// The multiplexed request: a subcode byte, then its data. Blanking, scrolling and the kernel
// message console are not adjustable here yet (subcodes 10, 11, 13 and 14 answer -EINVAL).
int tiocquorv(tty_struct *tty, unsigned long arg)
{
	char __user *p = (char __user *)arg;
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
	case 2:
		acquire_console_sem();
		ret = set_selection(p + 1, tty);
		release_console_sem();
		break;
	case 3: ret = paste_selection(tty); break;
	case 4:
		unblank_screen();
		ret = 0;
		break;
	case 5: ret = sel_loadlut(p); break;
	case 6: ret = put_user((char)shift_state, p); break;
	case 7: ret = put_user((char)mouse_reporting(), p); break;
	case 12: ret = fg_console; break;
	case 15: ret = console_blanked; break;
	default: ret = -EINVAL; break;
	}
	unlock_kernel();
	return ret;
}

int vt_ioctl(tty_struct *tty, file *, unsigned int cmd, unsigned long arg)
{
	vc_data *vc = (vc_data *)tty->driver_data;
	if (!vc || !vc_cons_allocated(vc->vc_num))
		return -ENOIOCTLCMD;
	kbd_struct *kbd = &kbd_table[vc->vc_num];
	bool perm = perm_of(tty);

	switch (cmd) {
	case KD_IOC_KBD_TYPE: return put(arg, (unsigned char)KB_101);
	case KD_IOC_GET_LEDS: return put(arg, getledstate());
	case KD_IOC_SET_LEDS:
		if (!perm)
			return -EPERM;
		setledstate(kbd, (unsigned int)arg);
		return 0;
	case KD_IOC_GET_MODE: return put(arg, (int)vc->vc_mode);
	case KD_IOC_SET_MODE: return perm ? set_mode(vc, arg) : -EPERM;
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
	case KD_IOC_SET_KEY_STRING: return set_key_string(arg);
	case KD_IOC_GET_KEY_ENTRY: return get_key_entry(kbd, arg);
	case KD_IOC_SET_KEY_ENTRY: return set_key_entry(kbd, arg);
	case KD_IOC_GET_ACCENTS: return get_accents(arg, false);
	case KD_IOC_GET_ACCENTS_UNI: return get_accents(arg, true);
	case KD_IOC_SET_ACCENTS: return perm ? set_accents(arg, false) : -EPERM;
	case KD_IOC_SET_ACCENTS_UNI: return perm ? set_accents(arg, true) : -EPERM;
	case VT_IOC_FIRST_FREE:
		for (unsigned i = 0; i < MAX_NR_CONSOLES; i++)
			if (!in_use(i))
				return put(arg, (int)i + 1);
		return put(arg, -1);
	case VT_IOC_GET_STATE: {
		vt_stat st;
		if (get(&st, arg))
			return -EFAULT;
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
	case VT_IOC_GET_HIGH_FONT_MASK: return put(arg, (unsigned short)vc->vc_hi_font_mask);
	default: return -ENOIOCTLCMD;
	}
}
}
