// The last-resort paths: panic, the oops bracketing with its optional pause, warnings, the
// stack-protector failure and the taint mask.
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <quorv/bitops.h>
#include <quorv/debug_locks.h>
#include <quorv/dmi.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/kexec.h>
#include <quorv/nmi.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/reboot.h>
#include <quorv/ring_buffer.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/module.h>
#include <quorv/moduleparam.h>

// Handles fatal errors, oopses and warnings, and records why the kernel is tainted. panic()
// formats its message into a static buffer, gives a crash kernel its chance, stops the other CPUs,
// runs the notifiers, and then reboots after a delay or loops for ever. oops_enter() and
// oops_exit() bracket an oops report and share one flag, one counter and one lock to pace CPUs
// that oops together. Warnings print a trace and taint the kernel but return to their caller.
#define PANIC_BUF_SIZE 1024

extern "C" {
unsigned long tainted_mask;
int panic_on_oops;
// Seconds to wait before panic() reboots; zero or a negative value means it never does.
int panic_timeout;
int pause_on_oops;
int pause_on_oops_flag;
spinlock_t pause_on_oops_lock = __SPIN_LOCK_UNLOCKED(pause_on_oops_lock);
u64 oops_id;
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
// Receives the milliseconds elapsed so far and returns the milliseconds it spent itself, which
// panic() adds to its clock.
long (*panic_blink)(long ms);
void (*panic_halt_hook)(const char *msg);
}

core_param(panic, panic_timeout, int, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);

namespace {

struct taint_letter {
	unsigned bit;
	char letter;
};

// The order here fixes each letter's column in print_tainted(), and the length sizes taint_buf: 9
// characters of prefix, 10 letters and the NUL make 20 bytes.
constexpr taint_letter taint_letters[] = {
	{TAINT_FORCED_MODULE, 'F'}, {TAINT_UNSAFE_SMP, 'S'}, {TAINT_FORCED_RMMOD, 'R'},
	{TAINT_MACHINE_CHECK, 'M'}, {TAINT_BAD_PAGE, 'B'}, {TAINT_USER, 'U'},
	{TAINT_DIE, 'D'}, {TAINT_OVERRIDDEN_ACPI_TABLE, 'A'}, {TAINT_WARN, 'W'},
	{TAINT_CRAP, 'C'},
};

// "Tainted: " and one character per taint bit.
char taint_buf[sizeof("Tainted: ") + ARRAY_SIZE(taint_letters)];
char panic_buf[PANIC_BUF_SIZE];
// Seconds left in the running pause, zero when there is none; guarded by pause_on_oops_lock.
int pause_spin_counter;

long no_blink(long) { return 0; }

void spin_msec(int msecs)
{
	for (int i = 0; i < msecs; i++) {
		touch_nmi_watchdog();
		mdelay(1);
	}
}

// The first CPU to oops prints freely; its exit holds it for pause_on_oops seconds, and
// every CPU that starts an oops meanwhile waits until then.
void do_oops_enter_exit()
{
	if (!pause_on_oops)
		return;

	unsigned long flags;
	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!pause_spin_counter) {
		// With pause_on_oops at 5, this call counts 5 down to 0 in steps of 1000 ms. The lock is
		// released during each step so that other CPUs can get in and see the counter, but
		// interrupts stay off throughout, which is why spin_msec() touches the NMI watchdog.
		pause_spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(MSEC_PER_SEC);
			spin_lock(&pause_on_oops_lock);
		} while (--pause_spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (pause_spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			spin_msec(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

void init_oops_id()
{
	// Zero means not seeded yet. After the random start each end marker adds one, so successive
	// traces can be told apart.
	if (!oops_id)
		get_random_bytes(&oops_id, sizeof(oops_id));
	else
		oops_id++;
}

int __init init_oops_id_once(void)
{
	init_oops_id();
	return 0;
}

struct slowpath_args {
	const char *fmt;
	va_list args;
};

void warn_slowpath_common(const char *file, int line, void *caller, slowpath_args *args)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: at %s:%d %pS()\n", file, line, caller);
	if (const char *board = dmi_get_system_info(DMI_PRODUCT_NAME))
		printk(KERN_WARNING "Hardware name: %s\n", board);
	if (args)
		vprintk(args->fmt, args->args);
	print_modules();
	dump_stack();
	print_oops_end_marker();
	add_taint(TAINT_WARN);
}

}  // namespace

late_initcall(init_oops_id_once);

extern "C" {

void panic(const char *fmt, ...)
{
	bust_spinlocks(1);
	va_list args;
	va_start(args, fmt);
	vsnprintf(panic_buf, sizeof(panic_buf), fmt, args);
	va_end(args);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_buf);
	dump_stack();

	// A loaded crash kernel takes over here and never comes back.
	crash_kexec(nullptr);
	smp_send_stop();
	// The notifiers run after the other CPUs were told to stop, and get the formatted message as
	// their data.
	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);
	bust_spinlocks(0);

	if (!panic_blink)
		panic_blink = no_blink;
	if (panic_halt_hook)
		panic_halt_hook(panic_buf);

	long long i = 0;
	if (panic_timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..", panic_timeout);
		// The product is taken in 64 bits: 3000000 seconds is 3000000000 ms, too much for a signed
		// 32-bit value. With no_blink a timeout of 5 makes 5000 rounds of 1 ms.
		for (long long end = (long long)panic_timeout * MSEC_PER_SEC; i < end;) {
			touch_nmi_watchdog();
			i += panic_blink((long)i);
			mdelay(1);
			i++;
		}
		// No clean shutdown: the devices may be in any state.
		emergency_restart();
	}
	local_irq_enable();
	for (;;) {
		touch_softlockup_watchdog();
		i += panic_blink((long)i);
		mdelay(1);
		i++;
	}
}
EXPORT_SYMBOL(panic);

int oops_may_print(void) { return pause_on_oops_flag == 0; }

void oops_enter(void)
{
	tracing_off();  // keep the records that led up to the oops
	debug_locks_off();
	do_oops_enter_exit();
}

void print_oops_end_marker(void)
{
	init_oops_id();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	slowpath_args args;
	args.fmt = fmt;
	va_start(args.args, fmt);
	// The return address must be read here, in the function the warning site calls; inside
	// warn_slowpath_common() it would name this wrapper instead.
	warn_slowpath_common(file, line, __builtin_return_address(0), &args);
	va_end(args.args);
}

void warn_slowpath_null(const char *file, int line)
{
	warn_slowpath_common(file, line, __builtin_return_address(0), nullptr);
}

void add_taint(unsigned flag)
{
	// Warnings and staging modules leave the lock state trustworthy.
	if (flag != TAINT_WARN && flag != TAINT_CRAP && debug_locks_off())
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	set_bit(flag, &tainted_mask);
}

int test_taint(unsigned flag) { return test_bit(flag, &tainted_mask); }

unsigned long get_taint(void) { return tainted_mask; }

// Returns a shared static buffer that the next call overwrites. A clear bit prints a blank, so
// with only TAINT_DIE set the D is the seventh character after the prefix.
const char *print_tainted(void)
{
	unsigned long mask = tainted_mask;
	if (!mask) {
		strcpy(taint_buf, "Not tainted");
		return taint_buf;
	}
	char *p = taint_buf + sprintf(taint_buf, "Tainted: ");
	for (const taint_letter &t : taint_letters)
		*p++ = (mask & (1UL << t.bit)) ? t.letter : ' ';
	*p = 0;
	return taint_buf;
}

__noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %p\n", __builtin_return_address(0));
}
}
