// The kernel log: printk appends to a ring of text (one ring for the host, a small one per
// container), the console registry writes the host ring out, and syslog reads it back.
#include "printk_internal.h"

#include <asm/delay.h>
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/console.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kexec.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/nmi.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/ratelimit.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/security.h>
#include <quorv/semaphore.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/syslog.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/wait.h>

#undef MODULE_PARAM_PREFIX
// Text enters by one path: __vprintk formats it in printk_buf and emit_log_char appends it to a
// ring under logbuf_lock, for host and containers alike. Host text then has two independent
// readers, the consoles at con_start and syslog at log_start, and both stop at log_end. Positions
// run on past the ring's length and are masked on access, so that length has to be a power of two.
// The consoles are written in release_console_sem by whoever gives up console_sem, so a printk
// that finds it taken leaves its text to the holder. A container's ring has no console side.
#define MODULE_PARAM_PREFIX "printk."
#include <quorv/moduleparam.h>

#define PRINTK_BUF_SIZE 1024
#define NO_PRINTK_CPU 0xffffffffu
// A crashing CPU may break the log locks open again after this long.
#define ZAP_LOCKS_INTERVAL (30 * HZ)

extern "C" {
int console_printk[4] = {7, 4, 1, 7};
int oops_in_progress;

// Guards printk_buf and the positions of the rings, and is taken with interrupts off, as a handler
// on the same CPU may call printk too.
spinlock_t logbuf_lock = __SPIN_LOCK_UNLOCKED(logbuf_lock);
char __log_buf[__LOG_BUF_LEN];
char *log_buf = __log_buf;
unsigned log_buf_len = __LOG_BUF_LEN;
// Next character for syslog, next for the consoles, next to be written. Unsigned differences stay
// right when a position passes 2^32, so log_end - log_start is the unread length.
unsigned log_start, con_start, log_end;
// How much READ_ALL may return: it stops growing at the ring's length, and a clear sets it to 0
// without consuming what READ still has to deliver.
unsigned logged_chars;
wait_queue_head_t log_wait = __WAIT_QUEUE_HEAD_INITIALIZER(log_wait);
char printk_buf[PRINTK_BUF_SIZE];
// The CPU inside the locked part of __vprintk; one that finds its own number here has recursed.
unsigned printk_cpu = NO_PRINTK_CPU;
// Set when the next character starts a line and needs a level marker first. It outlives the call,
// so several printks may build one line.
int new_text_line = 1;
int recursion_bug;

int saved_console_loglevel = -1;
int ignore_loglevel;
int printk_time = 1;
int printk_delay_msec;
// Stored for the container management code.
int silence_level;

console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
int selected_console = -1;
int preferred_console = -1;
int console_set_on_cmdline;

console *console_drivers;
// Held while the console list changes and while the drivers write.
semaphore console_sem = __SEMAPHORE_INITIALIZER(console_sem, 1);
int console_locked;
int console_may_schedule;
int console_suspended;
int console_suspend_enabled = 1;

ratelimit_state printk_ratelimit_state = {5 * HZ, 10, 0, 0, 0};

cpumask_t nmi_show_regs_cpus = CPU_MASK_NONE;
unsigned long nmi_show_regs_timeout;
}

module_param_named(time, printk_time, bool, 0644);

namespace {

const char recursion_msg[] = "<2>BUG: recent printk recursion!\n";

DEFINE_PER_CPU(int, printk_pending);
DEFINE_SPINLOCK(zq_ratelimit_lock);
DEFINE_SPINLOCK(nmi_show_regs_lock);

// The level of the console line being written; survives between calls, so a line split
// over two flushes keeps its level.
int console_msg_level = -1;
unsigned long zap_stamp;
bool zapped_once;

// --- the rings -------------------------------------------------------------------------

unsigned ve_log_len(const ve_struct *ve)
{
	return ve_is_super(ve) ? log_buf_len : VE_LOG_BUF_LEN;
}

}  // namespace

// Lets the ring code reach the host through the same pointers as a container: the positions are
// the globals themselves, so the two views cannot drift apart. The buffer address is a copy,
// though, so this has to run again whenever the ring moves.
void ve0_log_setup()
{
	ve0._log_wait = &log_wait;
	ve0._log_start = &log_start;
	ve0._log_end = &log_end;
	ve0._logged_chars = &logged_chars;
	ve0.log_buf = log_buf;
}

namespace {

// Called with logbuf_lock held: a container's ring is made on its first message.
int ve_log_prepare(ve_struct *ve)
{
	if (ve->log_buf)
		return 0;
	if (ve_is_super(ve)) {
		ve0_log_setup();
		return 0;
	}
	// The caller holds a spinlock with interrupts off, so the allocation must not sleep.
	char *buf = (char *)kmalloc(VE_LOG_BUF_LEN, GFP_ATOMIC);
	if (!buf)
		return -ENOMEM;
	memset(buf, 0, VE_LOG_BUF_LEN);
	ve->log_buf = buf;
	return 0;
}

char ve_log_char(const ve_struct *ve, unsigned pos)
{
	return ve->log_buf[pos & (ve_log_len(ve) - 1)];
}

// Appends one character to the current ring, dropping the oldest text when full.
void emit_log_char(ve_struct *ve, char c)
{
	unsigned len = ve_log_len(ve);
	unsigned &start = *ve->_log_start, &end = *ve->_log_end, &logged = *ve->_logged_chars;
	// In a ring of 16 with start 2 and end 18, this writes index 18 & 15 = 2. End becomes 19, the
	// distance of 17 is too long, and start moves to 3, giving up the character just overwritten.
	ve->log_buf[end & (len - 1)] = c;
	end++;
	if (end - start > len)
		start = end - len;
	// The consoles' own position is pushed on too when they lag by more than a ring. For the host,
	// end above refers to log_end itself, so the new value is already seen here.
	if (ve_is_super(ve) && log_end - con_start > log_buf_len)
		con_start = log_end - log_buf_len;
	if (logged < len)
		logged++;
}

// --- writing the host ring out ---------------------------------------------------------

bool console_may_run_here(const console *con)
{
	return cpu_online(smp_processor_id()) || (con->flags & CON_ANYTIME);
}

// One contiguous piece of the buffer to every enabled console.
void write_to_consoles(unsigned index, unsigned len)
{
	for (console *con = console_drivers; con; con = con->next) {
		if ((con->flags & CON_ENABLED) && con->write && console_may_run_here(con))
			con->write(con, &log_buf[index], len);
	}
}

// A piece [start, end) of one level; a piece that wraps is written in two calls.
void write_piece(unsigned start, unsigned end, int level)
{
	// Lower numbers are more urgent: with console_loglevel 4, levels 0 to 3 are written and 4 is
	// not. Text held back here is not offered again, as con_start has already passed it.
	if (!(level < console_loglevel || ignore_loglevel) || !console_drivers || start == end)
		return;
	unsigned mask = log_buf_len - 1;
	unsigned len = end - start;
	// In a ring of 16, start 14 and end 19 give 5 characters: 2 from index 14, then 3 from index
	// 0.
	unsigned first = min(len, log_buf_len - (start & mask));
	write_to_consoles(start & mask, first);
	if (len > first)
		write_to_consoles(0, len - first);
}

// Writes [start, end) line by line, each with its level; the markers are not written.
void call_console_drivers(unsigned start, unsigned end)
{
	BUG_ON((int)(start - end) > 0);
	unsigned cur = start, line_start = start;
	while (cur != end) {
		// A marker is looked for only while no level is carried over; otherwise this is the rest
		// of a line begun in an earlier call.
		if (console_msg_level < 0 && end - cur > 2 && log_buf[cur & (log_buf_len - 1)] == '<' &&
		    log_buf[(cur + 1) & (log_buf_len - 1)] >= '0' &&
		    log_buf[(cur + 1) & (log_buf_len - 1)] <= '7' &&
		    log_buf[(cur + 2) & (log_buf_len - 1)] == '>') {
			console_msg_level = log_buf[(cur + 1) & (log_buf_len - 1)] - '0';
			cur += 3;
			line_start = cur;
		}
		while (cur != end) {
			char c = log_buf[cur & (log_buf_len - 1)];
			cur++;
			if (c == '\n') {
				// The marker may have been overwritten: the default level then.
				if (console_msg_level < 0)
					console_msg_level = default_message_loglevel;
				write_piece(line_start, cur, console_msg_level);
				console_msg_level = -1;
				line_start = cur;
				break;
			}
		}
	}
	// A tail without its newline goes out now. console_msg_level stays set, so the rest of the
	// line gets the same level on the next flush.
	write_piece(line_start, end, console_msg_level);
}

bool have_callable_console()
{
	for (console *con = console_drivers; con; con = con->next) {
		if (con->flags & CON_ANYTIME)
			return true;
	}
	return false;
}

// --- printk ----------------------------------------------------------------------------

void printk_delay()
{
	for (int m = printk_delay_msec; m > 0; m--) {
		mdelay(1);
		touch_nmi_watchdog();
	}
}

// A CPU that oopses inside printk would dead-lock on its own locks: break them open, but
// not more often than every 30 seconds.
void zap_locks()
{
	// zap_stamp starts at 0, which could pass for a recent zap, so zapped_once lets the first one
	// through.
	if (zapped_once && time_after_eq(jiffies, zap_stamp) &&
	    !time_after(jiffies, zap_stamp + ZAP_LOCKS_INTERVAL))
		return;
	zapped_once = true;
	zap_stamp = jiffies;
	spin_lock_init(&logbuf_lock);
	sema_init(&console_sem, 1);
}

// A clock of 5123456789 ns leaves 5 in t and 123456789 as remainder, printed as "[    5.123456] ",
// 15 characters. The length is returned for the caller's count.
int emit_time_stamp(ve_struct *ve)
{
	char tbuf[50];
	unsigned long long t = cpu_clock(printk_cpu);
	unsigned long rem_ns = do_div(t, 1000000000);
	int tlen = sprintf(tbuf, "[%5lu.%06lu] ", (unsigned long)t, rem_ns / 1000);
	for (int i = 0; i < tlen; i++)
		emit_log_char(ve, tbuf[i]);
	return tlen;
}

// Takes the console lock for printk if it may print here; with it, the caller flushes.
bool acquire_console_for_printk(int cpu)
{
	if (try_acquire_console_sem() != 0)
		return false;
	// The lock is given back by hand, because release_console_sem would start the very flush that
	// must not happen on this CPU.
	if (!cpu_online(cpu) && !have_callable_console()) {
		console_locked = 0;
		up(&console_sem);
		return false;
	}
	return true;
}

// Puts one message into the ring of the current environment, then wakes the container's reader or
// flushes the host's consoles. Returns the characters stored, with level markers and time stamps
// but without a newline added to close an earlier line; 0 if the message was dropped for
// recursion, or -ENOMEM if the container's ring could not be made.
int __vprintk(const char *fmt, va_list args)
{
	int printed_len = 0;
	int level = default_message_loglevel;
	unsigned long flags;

	if (printk_delay_msec)
		printk_delay();

	local_irq_save(flags);
	int cpu = smp_processor_id();
	// Only this CPU stores its own number here, so the test needs no lock. A match means
	// logbuf_lock is already held further up this CPU's stack, and waiting for it would never end.
	// Outside an oops the message is dropped and noted for the next printk to report; during one
	// the locks are broken open.
	if (unlikely(printk_cpu == (unsigned)cpu)) {
		if (!oops_in_progress) {
			recursion_bug = 1;
			local_irq_restore(flags);
			return 0;
		}
		zap_locks();
	}
	spin_lock(&logbuf_lock);
	printk_cpu = cpu;

	ve_struct *ve = get_exec_env();
	if (ve_log_prepare(ve)) {
		printk_cpu = NO_PRINTK_CPU;
		spin_unlock(&logbuf_lock);
		local_irq_restore(flags);
		return -ENOMEM;
	}

	// The report goes in front of the new message, which gets the room that is left. Its "<2>" is
	// the marker parsed below and so sets the level for the whole buffer.
	if (recursion_bug) {
		recursion_bug = 0;
		strcpy(printk_buf, recursion_msg);
		printed_len = sizeof(recursion_msg) - 1;
	}
	printed_len += vscnprintf(printk_buf + printed_len, sizeof(printk_buf) - printed_len, fmt, args);

	const char *p = printk_buf;
	// A digit from 0 to 7 sets the level and 'd' keeps the default; both first close an unfinished
	// line, while 'c' carries it on. The three characters are skipped because the loop writes its
	// own markers. Anything else in the brackets stays as text.
	if (p[0] == '<' && p[1] && p[2] == '>') {
		char c = p[1];
		bool is_level = c >= '0' && c <= '7';
		if (is_level)
			level = c - '0';
		if ((is_level || c == 'd') && !new_text_line) {
			emit_log_char(ve, '\n');
			new_text_line = 1;
		}
		if (is_level || c == 'd' || c == 'c') {
			p += 3;
			printed_len -= 3;
		}
	}

	for (; *p; p++) {
		// Each line gets a marker of its own, so that the consoles can judge it alone: without
		// time stamps, "a\nb" at level 4 is stored as "<4>a\n<4>b".
		if (new_text_line) {
			emit_log_char(ve, '<');
			emit_log_char(ve, level + '0');
			emit_log_char(ve, '>');
			printed_len += 3;
			new_text_line = 0;
			if (printk_time)
				printed_len += emit_time_stamp(ve);
		}
		emit_log_char(ve, *p);
		if (*p == '\n')
			new_text_line = 1;
	}

	// A container has no consoles to flush, so its reader is woken here once the lock is dropped.
	// During an oops the wakeup is left out, since it needs further locks.
	if (!ve_is_super(ve)) {
		bool has_text = *ve->_log_start != *ve->_log_end;
		printk_cpu = NO_PRINTK_CPU;
		spin_unlock(&logbuf_lock);
		local_irq_restore(flags);
		if (!oops_in_progress && has_text)
			wake_up_interruptible(ve->_log_wait);
		return printed_len;
	}

	// The console lock is tried with logbuf_lock still held. If another CPU has it, that CPU must
	// take logbuf_lock once more before letting go, and will find this text then.
	bool flush = acquire_console_for_printk(cpu);
	printk_cpu = NO_PRINTK_CPU;
	spin_unlock(&logbuf_lock);
	if (flush)
		release_console_sem();
	local_irq_restore(flags);
	return printed_len;
}

// --- syslog ----------------------------------------------------------------------------

int put_user_char(char c, char __user *p)
{
	return copy_to_user(p, &c, 1) ? -EFAULT : 0;
}

int get_user_char(char *c, const char __user *p)
{
	return copy_from_user(c, p, 1) ? -EFAULT : 0;
}

// Moves characters from the unread start of the ring, waiting for the first one.
int syslog_read(ve_struct *ve, char __user *buf, int len)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (!access_ok(VERIFY_WRITE, buf, len))
		return -EFAULT;
	// An interrupted wait consumes nothing. Another reader may empty the ring before the lock is
	// taken, and then 0 is returned.
	int error = wait_event_interruptible(*ve->_log_wait, *ve->_log_start != *ve->_log_end);
	if (error)
		return error;
	int i = 0;
	spin_lock_irq(&logbuf_lock);
	while (!error && *ve->_log_start != *ve->_log_end && i < len) {
		char c = ve_log_char(ve, *ve->_log_start);
		(*ve->_log_start)++;
		// The copy may fault and sleep, so the lock is dropped around it. The position has already
		// moved on, so a second reader gets the next character and not the same one.
		spin_unlock_irq(&logbuf_lock);
		error = put_user_char(c, buf);
		buf++;
		i++;
		cond_resched();
		spin_lock_irq(&logbuf_lock);
	}
	spin_unlock_irq(&logbuf_lock);
	return error ? error : i;
}

// Copies the newest count characters, newest first, without consuming them.
int syslog_read_all(ve_struct *ve, char __user *buf, int len, bool clear)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (!access_ok(VERIFY_WRITE, buf, len))
		return -EFAULT;
	if (!ve->log_buf)
		return 0;

	unsigned ring_len = ve_log_len(ve);
	unsigned count = min((unsigned)len, ring_len);
	int error = 0;
	unsigned i;
	spin_lock_irq(&logbuf_lock);
	count = min(count, *ve->_logged_chars);
	if (clear)
		*ve->_logged_chars = 0;
	unsigned limit = *ve->_log_end;
	for (i = 0; i < count && !error; i++) {
		unsigned j = limit - 1 - i;
		// Writers may go on while the lock is dropped. In a ring of 16, position 10 is overwritten
		// by position 26, so it is lost once log_end reaches 27, and 10 + 16 < 27 ends the loop.
		// Going newest first gives up only the oldest text.
		if (j + ring_len < *ve->_log_end)
			break;  // already overwritten
		char c = ve_log_char(ve, j);
		spin_unlock_irq(&logbuf_lock);
		error = put_user_char(c, &buf[count - 1 - i]);
		cond_resched();
		spin_lock_irq(&logbuf_lock);
	}
	spin_unlock_irq(&logbuf_lock);
	if (error)
		return error;
	if (i != count) {
		// Stopped early: the delivered tail goes to the start of the buffer.
		unsigned offset = count - i;
		// With count 100 and a stop at i = 60, buf[40..99] moves to buf[0..59]. Going upward reads
		// each character before its place is overwritten.
		for (unsigned k = 0; k < i; k++) {
			char c;
			if (get_user_char(&c, &buf[k + offset]) || put_user_char(c, &buf[k]))
				return -EFAULT;
			cond_resched();
		}
	}
	return i;
}

// --- command-line consoles -------------------------------------------------------------

int __add_preferred_console(const char *name, int idx, char *options, char *brl_options)
{
	int i;
	for (i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		// A console named again keeps its entry and first options but becomes the selected one, so
		// the last one named wins.
		if (strcmp(console_cmdline[i].name, name) == 0 && console_cmdline[i].index == idx) {
			if (!brl_options)
				selected_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	if (!brl_options)
		selected_console = i;
	console_cmdline_entry *c = &console_cmdline[i];
	strlcpy(c->name, name, sizeof(c->name));
	// The option strings are not copied, so they must live as long as the entry.
	c->options = options;
	c->brl_options = brl_options;
	c->index = idx;
	return 0;
}

// "ttyS0,115200" becomes name "ttyS", index 0 and options "115200"; a leading digit, as in
// "0,9600", stands for ttyS0. A name without a number gets index 0. A "brl," or "brl=" prefix
// marks a braille console, by a brl_options pointer that is not null.
int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4];
	char *brl_options = nullptr;

	if (strncmp(str, "brl,", 4) == 0) {
		brl_options = (char *)"";
		str += 4;
	} else if (strncmp(str, "brl=", 4) == 0) {
		brl_options = str + 4;
		str = strchr(brl_options, ',');
		if (!str) {
			printk(KERN_ERR "need port name after brl=\n");
			return 1;
		}
		*str++ = 0;
	}

	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strncpy(buf + 4, str, sizeof(buf) - 5);
	} else {
		strncpy(buf, str, sizeof(buf) - 1);
	}
	buf[sizeof(buf) - 1] = 0;
	// The options are cut from str and not from buf, because the table keeps the pointer after buf
	// is gone.
	char *options = strchr(str, ',');
	if (options)
		*options++ = 0;

	char *s;
	for (s = buf; *s; s++) {
		if ((*s >= '0' && *s <= '9') || *s == ',')
			break;
	}
	int idx = simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options, brl_options);
	console_set_on_cmdline = 1;
	return 1;
}

int __init ignore_loglevel_setup(char *)
{
	ignore_loglevel = 1;
	printk(KERN_INFO "debug: ignoring loglevel setting.\n");
	return 0;
}

int __init console_suspend_disable(char *)
{
	console_suspend_enabled = 0;
	return 1;
}

int __init silencelevel_setup(char *str)
{
	get_option(&str, &silence_level);
	return 1;
}

int __init disable_boot_consoles(void)
{
	console *next;
	for (console *con = console_drivers; con; con = next) {
		next = con->next;
		if (con->flags & CON_EARLY) {
			printk(KERN_INFO "turn off boot console %s%d\n", con->name, con->index);
			unregister_console(con);
		}
	}
	return 0;
}

// --- register dumps --------------------------------------------------------------------

// A printk from NMI context while the log lock is held would dead-lock: skip the dump.
void busted_show_regs(pt_regs *regs, int in_nmi)
{
	if (!regs || (in_nmi && spin_is_locked(&logbuf_lock)))
		return;
	bust_spinlocks(1);
	printk("----------- IPI show regs -----------\n");
	show_regs(regs);
	bust_spinlocks(0);
}

// Rounds up, so that a short wait does not become 0: at an HZ of 100, 25 ms gives (25 + 9) / 10 =
// 3.
unsigned printk_msecs_to_jiffies(unsigned ms)
{
	return (ms + (1000 / HZ) - 1) / (1000 / HZ);
}

}  // namespace

early_param("ignore_loglevel", ignore_loglevel_setup);
__setup("no_console_suspend", console_suspend_disable);
__setup("console=", console_setup);
__setup("silencelevel=", silencelevel_setup);
late_initcall(disable_boot_consoles);

extern "C" {

int vprintk(const char *fmt, va_list args)
{
	// Plain printk always writes to the host ring, whoever calls it.
	exec_env_guard host(&ve0, "vprintk", "&ve0", "env");
	return __vprintk(fmt, args);
}

int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(printk);

int ve_vprintk(int dst, const char *fmt, va_list args)
{
	ve_struct *ve = get_exec_env();
	if (!ve || ve_is_super(ve))
		return vprintk(fmt, args);

	int r = 0;
	va_list args2;
	// The first vprintk uses up args, so the second ring needs its own copy.
	va_copy(args2, args);
	if (dst & PRINTK_HOST)
		r = vprintk(fmt, args);
	if (dst & PRINTK_CONTAINER)
		r = __vprintk(fmt, args2);
	va_end(args2);
	return r;
}

int ve_printk(int dst, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = ve_vprintk(dst, fmt, args);
	va_end(args);
	return r;
}

// --- the console lock ------------------------------------------------------------------

void acquire_console_sem(void)
{
	down(&console_sem);
	// The caller holds the semaphore even when the consoles are suspended; release_console_sem
	// then just gives it back.
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int try_acquire_console_sem(void)
{
	if (down_trylock(&console_sem))
		return -1;
	// Suspended consoles count as taken, so printk leaves its text in the ring until
	// resume_console.
	if (console_suspended) {
		up(&console_sem);
		return -1;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 0;
}

int is_console_locked(void) { return console_locked; }

// Whoever releases the lock writes out what others logged while it was held.
void release_console_sem(void)
{
	unsigned long flags;
	bool wake_klogd = false;

	if (console_suspended) {
		up(&console_sem);
		return;
	}
	console_may_schedule = 0;
	// The drivers run without logbuf_lock, so more text may arrive meanwhile. The loop ends, with
	// the lock held, once con_start has caught up.
	for (;;) {
		spin_lock_irqsave(&logbuf_lock, flags);
		wake_klogd |= log_start != log_end;
		if (con_start == log_end)
			break;
		unsigned start = con_start, end = log_end;
		con_start = log_end;
		printk_cpu = NO_PRINTK_CPU;
		spin_unlock(&logbuf_lock);
		call_console_drivers(start, end);
		local_irq_restore(flags);
	}
	// The semaphore is given up before logbuf_lock. In the other order a printk could append its
	// text in between, find console_sem taken and leave, and nobody would write that text out
	// until the next flush.
	console_locked = 0;
	up(&console_sem);
	printk_cpu = NO_PRINTK_CPU;
	spin_unlock_irqrestore(&logbuf_lock, flags);
	if (wake_klogd)
		wake_up_klogd();
}

void console_conditional_schedule(void)
{
	if (console_may_schedule)
		cond_resched();
}

void console_unblank(void)
{
	// During an oops the lock holder may be the crashed CPU: never wait for it.
	if (oops_in_progress) {
		if (down_trylock(&console_sem) != 0)
			return;
	} else {
		acquire_console_sem();
	}
	console_locked = 1;
	console_may_schedule = 0;
	for (console *c = console_drivers; c; c = c->next) {
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	}
	release_console_sem();
}

tty_driver *console_device(int *index)
{
	tty_driver *driver = nullptr;
	acquire_console_sem();
	for (console *c = console_drivers; c; c = c->next) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	release_console_sem();
	return driver;
}

// Taking the lock waits for a flush under way, and the flush on release already skips this
// console.
void console_stop(console *co)
{
	acquire_console_sem();
	co->flags &= ~CON_ENABLED;
	release_console_sem();
}

void console_start(console *co)
{
	acquire_console_sem();
	co->flags |= CON_ENABLED;
	release_console_sem();
}

void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	printk("Suspending console(s) (use no_console_suspend to debug)\n");
	acquire_console_sem();
	console_suspended = 1;
	up(&console_sem);
}

void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	// The flag has to change with the semaphore held. The release then writes out what was logged
	// while the consoles were suspended, as far as the ring still holds it.
	down(&console_sem);
	console_suspended = 0;
	release_console_sem();
}

// --- the registry ----------------------------------------------------------------------

int add_preferred_console(char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, nullptr);
}

int update_console_cmdline(char *name, int idx, char *name_new, int idx_new, char *options)
{
	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		console_cmdline_entry *c = &console_cmdline[i];
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			strlcpy(c->name, name_new, sizeof(c->name));
			c->options = options;
			c->index = idx_new;
			return i;
		}
	}
	return -1;
}

// Decides whether newcon is enabled, first as the default when nothing was named, then by the
// command-line table, and links it under the console lock. A console that ends up not enabled is
// not linked. The object itself goes on the list, so it must stay valid until unregister_console.
void register_console(console *newcon)
{
	console *bcon = nullptr;

	if (console_drivers && (newcon->flags & CON_EARLY)) {
		for (console *c = console_drivers; c; c = c->next) {
			if (!(c->flags & CON_EARLY)) {
				printk(KERN_INFO "Too late to register bootconsole %s%d\n", newcon->name,
				       newcon->index);
				return;
			}
		}
	}
	if (console_drivers && (console_drivers->flags & CON_EARLY))
		bcon = console_drivers;
	// A boot console does not settle the choice: while one heads the list, the preference is taken
	// afresh from the command line, so a real console can still become the preferred one.
	if (preferred_console < 0 || bcon || !console_drivers)
		preferred_console = selected_console;

	if (newcon->early_setup)
		newcon->early_setup();

	// Nothing named on the command line: the first console with a terminal behind it
	// becomes the system console.
	if (preferred_console < 0) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (!newcon->setup || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CON_ENABLED;
			if (newcon->device) {
				newcon->flags |= CON_PREFERRED;
				preferred_console = 0;
			}
		}
	}

	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		console_cmdline_entry *c = &console_cmdline[i];
		if (strcmp(c->name, newcon->name) != 0)
			continue;
		if (newcon->index >= 0 && newcon->index != c->index)
			continue;
		if (newcon->index < 0)
			newcon->index = c->index;
		if (c->brl_options) {
			newcon->flags |= CON_BRAILLE;
			braille_register_console(newcon, c->index, c->options, c->brl_options);
			return;
		}
		if (newcon->setup && newcon->setup(newcon, c->options) != 0)
			break;
		newcon->flags |= CON_ENABLED;
		newcon->index = c->index;
		// Other consoles named on the command line are enabled as well, but only the selected one
		// is preferred.
		if (i == selected_console) {
			newcon->flags |= CON_PREFERRED;
			preferred_console = selected_console;
		}
		break;
	}

	if (!(newcon->flags & CON_ENABLED))
		return;

	// The real console replaces the boot console on the same device: no second replay.
	bool replaces_boot = bcon && (newcon->flags & (CON_PREFERRED | CON_EARLY)) == CON_PREFERRED;
	if (replaces_boot)
		newcon->flags &= ~CON_REPLAY;

	acquire_console_sem();
	// The preferred console goes to the head, where console_device asks first, and the old head
	// loses the flag. Any other goes in second place, so the head stays what it was.
	if ((newcon->flags & CON_PREFERRED) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CON_PREFERRED;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}
	// Moving con_start back makes the release below write out again what syslog has not yet
	// consumed, to every enabled console.
	if (newcon->flags & CON_REPLAY) {
		spin_irqsave_guard guard(&logbuf_lock);
		con_start = log_start;
	}
	release_console_sem();

	// The boot consoles go only after the new one is on the list, so there is no gap without a
	// console.
	if (replaces_boot) {
		printk(KERN_INFO "console [%s%d] enabled, bootconsole disabled\n", newcon->name,
		       newcon->index);
		console *next;
		for (console *c = console_drivers; c; c = next) {
			next = c->next;
			if (c->flags & CON_EARLY)
				unregister_console(c);
		}
	} else {
		printk(KERN_INFO "%sconsole [%s%d] enabled\n", (newcon->flags & CON_EARLY) ? "boot" : "",
		       newcon->name, newcon->index);
	}
}

int unregister_console(console *co)
{
	if (co->flags & CON_BRAILLE)
		return braille_unregister_console(co);

	int res = 1;
	acquire_console_sem();
	// Walking the links and not the consoles lets the head be removed like any other. The result
	// stays 1 if co is not on the list.
	for (console **link = &console_drivers; *link; link = &(*link)->next) {
		if (*link == co) {
			*link = co->next;
			res = 0;
			break;
		}
	}
	if (!res && console_drivers && (co->flags & CON_PREFERRED))
		console_drivers->flags |= CON_PREFERRED;
	release_console_sem();
	return res;
}

// --- syslog ----------------------------------------------------------------------------

int do_syslog(int type, char __user *buf, int len)
{
	ve_struct *ve = get_exec_env();
	bool host = ve_is_super(ve);

	// The console switches belong to the host: a container is told of success and nothing changes.
	if (!host && (type == SYSLOG_ACTION_CONSOLE_OFF || type == SYSLOG_ACTION_CONSOLE_ON))
		return 0;
	int error = cap_syslog(type);
	if (error)
		return error;
	if (host && !ve0.log_buf) {
		spin_irqsave_guard guard(&logbuf_lock);
		ve0_log_setup();
	}

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		return 0;
	case SYSLOG_ACTION_READ:
		return syslog_read(ve, buf, len);
	case SYSLOG_ACTION_READ_ALL:
		return syslog_read_all(ve, buf, len, false);
	case SYSLOG_ACTION_READ_CLEAR:
		return syslog_read_all(ve, buf, len, true);
	case SYSLOG_ACTION_CLEAR:
		*ve->_logged_chars = 0;
		return 0;
	case SYSLOG_ACTION_CONSOLE_OFF:
		// Saved once only: a second OFF would otherwise store the lowered level, and ON could not
		// bring the old one back.
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		return 0;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		return 0;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (!host)
			return 0;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		// An explicit level cancels an earlier OFF, so a later ON does not undo it.
		saved_console_loglevel = -1;
		return 0;
	case SYSLOG_ACTION_SIZE_UNREAD:
		return *ve->_log_end - *ve->_log_start;
	case SYSLOG_ACTION_SIZE_BUFFER:
		return ve_log_len(ve);
	default:
		return -EINVAL;
	}
}

int sys_syslog(int type, char __user *buf, int len) { return do_syslog(type, buf, len); }

// --- waking readers --------------------------------------------------------------------

// printk may run under the scheduler's locks: readers are woken from the next tick.
void wake_up_klogd(void)
{
	if (waitqueue_active(&log_wait))
		__get_cpu_var(printk_pending) = 1;
}

void printk_tick(void)
{
	if (__get_cpu_var(printk_pending)) {
		// Cleared before the wakeup, so a request made after this point is kept for the next tick.
		__get_cpu_var(printk_pending) = 0;
		wake_up_interruptible(&log_wait);
	}
}

int printk_needs_cpu(int cpu)
{
	if (unlikely(!cpu_online(cpu)))
		printk_tick();
	return per_cpu(printk_pending, cpu);
}

// --- rate limits -----------------------------------------------------------------------

int printk_ratelimit(void) { return __ratelimit(&printk_ratelimit_state); }

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long now = jiffies;
	unsigned long last = *caller_jiffies;
	// A stamp of 0 means nothing was let through yet, and a stamp ahead of now counts as expired.
	// A refusal leaves the stamp alone, so refusals do not prolong the silence.
	if (last == 0 || time_before(now, last) ||
	    time_after(now, last + printk_msecs_to_jiffies(interval_msecs))) {
		*caller_jiffies = now;
		return true;
	}
	return false;
}

int zq_ratelimit(zq_rate_info *p)
{
	unsigned long flags;
	spin_lock_irqsave(&zq_ratelimit_lock, flags);
	unsigned long d = jiffies - p->last;
	unsigned long interval = p->interval;
	// Refused calls do not touch last, so the quiet time is measured from the last call let
	// through.
	if (d < interval && p->bucket >= p->burst) {
		spin_unlock_irqrestore(&zq_ratelimit_lock, flags);
		return 0;
	}
	if (d < interval) {
		p->bucket++;
	} else {
		// Each full interval of quiet takes one from the bucket, and this call adds one: bucket 10
		// after 3 intervals becomes 10 - 3 + 1 = 8. The interval must not be 0.
		long left = (long)p->bucket - (long)(d / interval);
		p->bucket = (left < 0 ? 0 : left) + 1;
	}
	p->last = jiffies;
	spin_unlock_irqrestore(&zq_ratelimit_lock, flags);
	return 1;
}

// --- register dumps of every CPU -------------------------------------------------------

void nmi_show_regs(pt_regs *regs, int in_nmi)
{
	// Bits still set mean that some CPUs have not answered the last request. For a tenth of a
	// second a new request is ignored; after that the silent CPUs are named and the round starts
	// again.
	if (!cpumask_empty(&nmi_show_regs_cpus)) {
		if (time_before(jiffies, nmi_show_regs_timeout))
			return;
		if (!in_nmi || !spin_is_locked(&logbuf_lock)) {
			int cpu;
			printk("previous show regs lost IPI to: ");
			for_each_cpu(cpu, &nmi_show_regs_cpus)
				printk("%d ", cpu);
			printk("\n");
		}
	}
	nmi_show_regs_timeout = jiffies + HZ / 10;
	// The mask is filled before the interrupt is sent, because do_nmi_show_regs ignores a CPU
	// whose bit is clear. This CPU takes itself out, as it dumps its registers directly.
	cpumask_copy(&nmi_show_regs_cpus, cpu_online_mask);
	cpumask_clear_cpu(smp_processor_id(), &nmi_show_regs_cpus);
	busted_show_regs(regs, in_nmi);
	send_nmi_ipi_allbutself();
}

int do_nmi_show_regs(pt_regs *regs, int cpu)
{
	if (!cpumask_test_cpu(cpu, &nmi_show_regs_cpus))
		return 0;
	spin_guard guard(&nmi_show_regs_lock);
	busted_show_regs(regs, 1);
	cpumask_clear_cpu(cpu, &nmi_show_regs_cpus);
	return 1;
}

void log_buf_kexec_setup(void)
{
	// The addresses of the variables are recorded, not their values, so the entries stay right
	// when the ring is replaced or grows.
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_buf", (unsigned long)&log_buf);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_end", (unsigned long)&log_end);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "log_buf_len", (unsigned long)&log_buf_len);
	vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", "logged_chars", (unsigned long)&logged_chars);
}
}
