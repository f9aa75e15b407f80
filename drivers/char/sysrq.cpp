// SysRq: the operator's emergency keys. A key with Alt+SysRq held, a character after a serial
// break or a byte written to /proc/sysrq-trigger runs one action at once, under one lock with
// interrupts off, from whatever context delivered it: nothing here sleeps, and what would is
// handed to a work item. The "sysrq" sysctl masks what the keyboard may run; the trigger file
// (root of the host only) may run everything. A small monitor dumps, resolves and writes kernel
// words one key at a time; its accesses are fault-safe, so a mistyped address prints an error.
#include <asm/irq_regs.h>
#include <asm/nmi.h>
#include <asm/perf_event.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/freeze.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/kallsyms.h>
#include <quorv/kbd_kern.h>
#include <quorv/oom.h>
#include <quorv/panic.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/sched_debug.h>
#include <quorv/show_mem.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/sysrq.h>
#include <quorv/timer_stats.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include "../../kernel/trace/trace.h"

extern "C" {
// The value 1 allows every operation, 0 makes handle_sysrq return without a word, and any other
// value is a bit mask tested against the enable_mask of the operation.
int __sysrq_enabled = SYSRQ_DEFAULT_ENABLE;
// When set, this overrides the sysctl value, so even a __sysrq_enabled of 0 lets keyboard keys
// through with no mask test.
int sysrq_always_enabled;
}

namespace {

// Ten digits, 26 letters and one slot shared by the three special keys: 10 + 26 + 1 = 37.
constexpr int key_table_size = 37;
// Room for 63 typed characters and the terminating zero.
constexpr int monitor_line_max = 64;
// Messages about keys sent from inside containers, for the whole boot.
constexpr int container_key_reports = 10;

// Held, with interrupts off, around both table lookups and the handlers themselves. A handler must
// therefore not sleep, and must not call __handle_sysrq, register_sysrq_key or
// unregister_sysrq_key, which would spin on the lock its own CPU already holds.
DEFINE_SPINLOCK(sysrq_key_table_lock);

int sysrq_always_enabled_setup(char *)
{
	sysrq_always_enabled = 1;
	printk(KERN_INFO "debug: sysrq always enabled.\n");
	return 1;
}
__setup("sysrq_always_enabled", sysrq_always_enabled_setup);

// '0'-'9' are 0-9, 'a'-'z' 10-35, and 0, CR and '-' share 36; -1: no slot.
int sysrq_key_table_key2index(int key)
{
	if (key >= '0' && key <= '9')
		return key - '0';
	// 'g' gives 6 + 10 = 16. Capitals match no range and end at -1, which the dispatcher answers
	// with the help list.
	if (key >= 'a' && key <= 'z')
		return key - 'a' + 10;
	// One operation serves all three keys of this slot, so its handler has to look at the key to
	// tell them apart, as the monitor's line reader does.
	if (key == 0 || key == '\r' || key == '-')
		return 36;
	return -1;
}

// --- the actions -----------------------------------------------------------------------------

void sysrq_handle_loglevel(int key, tty_struct *)
{
	int level = key - '0';
	// The level goes up to 7 just long enough for the confirmation to reach the console. Key '3'
	// prints at 7 and leaves the level at 3; the dispatcher put the old level back before the
	// call, so nothing overwrites the new one afterwards.
	console_loglevel = 7;
	printk("Loglevel set to %d\n", level);
	console_loglevel = level;
}

void sysrq_handle_reboot(int, tty_struct *)
{
	// The dispatcher calls handlers with interrupts off; they are turned on again before the
	// restart begins.
	local_irq_enable();
	emergency_restart();
}

void sysrq_handle_crash(int, tty_struct *)
{
	// Set before the fault below, so that the oops becomes a panic instead of just ending the
	// current task. The barrier keeps the compiler from moving this store past the write to
	// address 0.
	panic_on_oops = 1;
	barrier();
	*(volatile char *)nullptr = 1;
}

// Every task with a user address space but the first program gets the signal.
void send_sig_all(int sig)
{
	// The read lock keeps the task and thread lists from changing during the walk. The outer loop
	// visits thread group leaders, the inner one goes round the threads of that group until it is
	// back at the leader.
	read_lock(&tasklist_lock);
	for (task_struct *g : list_entries(&init_task.tasks, &task_struct::tasks)) {
		task_struct *p = g;
		do {
			// Kernel threads have no mm and are passed over. Process 1 is spared because the
			// kernel panics when it dies.
			if (p->mm && p->pid != 1)
				force_sig(sig, p);
		} while ((p = next_thread(p)) != g);
	}
	read_unlock(&tasklist_lock);
}

void sysrq_handle_term(int, tty_struct *)
{
	send_sig_all(SIGTERM);
	// Level 8 lets messages of every severity reach the console. It stays in force after the key,
	// since the dispatcher restores the level before the handler and not after it.
	console_loglevel = 8;
}

void sysrq_handle_kill(int, tty_struct *)
{
	send_sig_all(SIGKILL);
	console_loglevel = 8;
}

// The killer may sleep: it runs from the shared work queue.
void moom_callback(work_struct *)
{
	out_of_memory(nullptr, GFP_KERNEL, 0);
}
// A static item, so that asking for the killer needs no memory allocation at a moment when memory
// may have run out.
work_struct moom_work = {0, LIST_HEAD_INIT(moom_work.entry), moom_callback};

void sysrq_handle_moom(int, tty_struct *) { schedule_work(&moom_work); }

void sysrq_handle_thaw(int, tty_struct *) { emergency_thaw_all(); }

// The work item belongs to the console in the foreground when the key arrives, whatever tty the
// key came through.
void sysrq_handle_SAK(int, tty_struct *) { schedule_work(&vc_cons[fg_console].SAK_work); }

void sysrq_handle_showallcpus(int, tty_struct *) { arch_trigger_all_cpu_backtrace(); }

void sysrq_handle_showmem(int, tty_struct *)
{
	show_mem();
	show_slab_info();
}

void sysrq_handle_unrt(int, tty_struct *) { normalize_rt_tasks(); }

void sysrq_handle_showregs(int, tty_struct *)
{
	// These are the registers saved by the interrupt being handled on this CPU, so the dump shows
	// what was running when the key came in.
	nmi_show_regs(get_irq_regs(), 0);
	perf_event_print_debug();
}

void sysrq_handle_show_timers(int, tty_struct *) { sysrq_timer_list_show(); }

void sysrq_handle_unraw(int, tty_struct *)
{
	// Takes the keyboard of the foreground console back from a program that left it in another
	// mode, so that keys give characters again.
	kbd_table[fg_console].kbdmode = default_utf8 ? KBDTRANS_UNICODE : KBDTRANS_XLATE;
}

void sysrq_handle_sync(int, tty_struct *) { emergency_sync(); }

void sysrq_handle_showstate(int, tty_struct *) { show_state_filter(0); }

void sysrq_handle_mountro(int, tty_struct *) { emergency_remount(); }

// Same report as for 't', narrowed to tasks in uninterruptible sleep; a filter of 0 there applies
// no narrowing.
void sysrq_handle_showstate_blocked(int, tty_struct *) { show_state_filter(TASK_UNINTERRUPTIBLE); }

void sysrq_ftrace_dump(int, tty_struct *) { ftrace_dump(); }

// Declared ahead because of a circle: the operations below name these handlers, the tables name
// the operations, and the handlers switch between the tables.
void sysrq_handle_debug(int key, tty_struct *tty);
void sysrq_handle_input(int key, tty_struct *tty);
void sysrq_handle_dump(int key, tty_struct *tty);
void sysrq_handle_quit(int key, tty_struct *tty);
void sysrq_handle_resolve(int key, tty_struct *tty);
void sysrq_handle_write(int key, tty_struct *tty);
void sysrq_handle_next(int key, tty_struct *tty);

// The fields are the handler, the help text (a capital or a bracket marks the key), the message
// printed before the handler runs, and the mask bits that permit it.
sysrq_key_op sysrq_loglevel_op = {sysrq_handle_loglevel, "loglevel(0-9)", "Changing Loglevel", SYSRQ_ENABLE_LOG};
sysrq_key_op sysrq_reboot_op = {sysrq_handle_reboot, "reBoot", "Resetting", SYSRQ_ENABLE_BOOT};
sysrq_key_op sysrq_crash_op = {sysrq_handle_crash, "Crash", "Trigger a crash", SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_term_op = {sysrq_handle_term, "terminate-all-tasks(E)", "Terminate All Tasks",
			      SYSRQ_ENABLE_SIGNAL};
sysrq_key_op sysrq_moom_op = {sysrq_handle_moom, "memory-full-oom-kill(F)", "Manual OOM execution",
			      SYSRQ_ENABLE_SIGNAL};
// A mask of 0 matches no bit of __sysrq_enabled, so from the keyboard this runs only if that value
// is exactly 1 or sysrq_always_enabled is set.
sysrq_key_op sysrq_debug_op = {sysrq_handle_debug, "debuG", "Select desired action", 0};
sysrq_key_op sysrq_kill_op = {sysrq_handle_kill, "kill-all-tasks(I)", "Kill All Tasks", SYSRQ_ENABLE_SIGNAL};
sysrq_key_op sysrq_thaw_op = {sysrq_handle_thaw, "thaw-filesystems(J)",
			      "Emergency Thaw of all frozen filesystems", SYSRQ_ENABLE_SIGNAL};
sysrq_key_op sysrq_SAK_op = {sysrq_handle_SAK, "saK", "SAK", SYSRQ_ENABLE_KEYBOARD};
sysrq_key_op sysrq_showallcpus_op = {sysrq_handle_showallcpus, "show-backtrace-all-active-cpus(L)",
				     "Show backtrace of all active CPUs", SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_showmem_op = {sysrq_handle_showmem, "show-memory-usage(M)", "Show Memory", SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_unrt_op = {sysrq_handle_unrt, "nice-all-RT-tasks(N)", "Nice All RT Tasks",
			      SYSRQ_ENABLE_RTNICE};
sysrq_key_op sysrq_showregs_op = {sysrq_handle_showregs, "show-registers(P)", "Show Regs", SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_show_timers_op = {sysrq_handle_show_timers, "show-all-timers(Q)",
				     "Show clockevent devices & pending hrtimers (no others)", 0};
sysrq_key_op sysrq_unraw_op = {sysrq_handle_unraw, "unRaw", "Keyboard mode set to system default",
			       SYSRQ_ENABLE_KEYBOARD};
sysrq_key_op sysrq_sync_op = {sysrq_handle_sync, "Sync", "Emergency Sync", SYSRQ_ENABLE_SYNC};
sysrq_key_op sysrq_showstate_op = {sysrq_handle_showstate, "show-task-states(T)", "Show State",
				   SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_mountro_op = {sysrq_handle_mountro, "Unmount", "Emergency Remount R/O", SYSRQ_ENABLE_REMOUNT};
sysrq_key_op sysrq_showstate_blocked_op = {sysrq_handle_showstate_blocked, "show-blocked-tasks(W)",
					   "Show Blocked State", SYSRQ_ENABLE_DUMP};
sysrq_key_op sysrq_ftrace_dump_op = {sysrq_ftrace_dump, "dump-ftrace-buffer(Z)", "Dump ftrace buffer",
				     SYSRQ_ENABLE_DUMP};

// The monitor's own keys pass the same permission test as the others. With mask 0 they too need
// full enabling from the keyboard, even when the monitor was entered through the trigger file.
sysrq_key_op sysrq_dump_op = {sysrq_handle_dump, "Dump", "Enter address:", 0};
sysrq_key_op sysrq_quit_op = {sysrq_handle_quit, "Quit", "Thank you for using debugger", 0};
sysrq_key_op sysrq_resolve_op = {sysrq_handle_resolve, "Resolve", "Enter symbol name:", 0};
sysrq_key_op sysrq_write_op = {sysrq_handle_write, "Writemem", "Enter address-value:", 0};
sysrq_key_op sysrq_next_op = {sysrq_handle_next, "neXt", "continuing", 0};

// The null message keeps the dispatcher from printing a line of text before each character typed.
sysrq_key_op sysrq_input_op = {sysrq_handle_input, "", nullptr, 0};

// Indexed by sysrq_key_table_key2index. A null slot is free for register_sysrq_key; until then its
// key prints the help list, which is how 'h' works.
sysrq_key_op *sysrq_default_key_table[key_table_size] = {
	&sysrq_loglevel_op, &sysrq_loglevel_op, &sysrq_loglevel_op, &sysrq_loglevel_op,  // 0-3
	&sysrq_loglevel_op, &sysrq_loglevel_op, &sysrq_loglevel_op, &sysrq_loglevel_op,  // 4-7
	&sysrq_loglevel_op, &sysrq_loglevel_op,                                          // 8-9
	nullptr,                                                                         // a
	&sysrq_reboot_op,                                                                // b
	&sysrq_crash_op,                                                                 // c
	nullptr,                                                                         // d
	&sysrq_term_op,                                                                  // e
	&sysrq_moom_op,                                                                  // f
	&sysrq_debug_op,                                                                 // g
	nullptr,                                                                         // h: help
	&sysrq_kill_op,                                                                  // i
	&sysrq_thaw_op,                                                                  // j
	&sysrq_SAK_op,                                                                   // k
	&sysrq_showallcpus_op,                                                           // l
	&sysrq_showmem_op,                                                               // m
	&sysrq_unrt_op,                                                                  // n
	nullptr,                                                                         // o
	&sysrq_showregs_op,                                                              // p
	&sysrq_show_timers_op,                                                           // q
	&sysrq_unraw_op,                                                                 // r
	&sysrq_sync_op,                                                                  // s
	&sysrq_showstate_op,                                                             // t
	&sysrq_mountro_op,                                                               // u
	nullptr,                                                                         // v
	&sysrq_showstate_blocked_op,                                                     // w
	nullptr,                                                                         // x
	nullptr,                                                                         // y
	&sysrq_ftrace_dump_op,                                                           // z
	nullptr,                                                                         // 0, CR, '-'
};

// While this table is current the ordinary actions are out of reach until 'q' puts the default
// table back. Keys with an empty slot, 'h' among them, list the monitor's commands.
sysrq_key_op *sysrq_debug_key_table[key_table_size] = {
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 0-9
	nullptr, nullptr, nullptr,                                                               // a-c
	&sysrq_dump_op,                                                                          // d
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // e-n
	nullptr, nullptr,                                                                        // o-p
	&sysrq_quit_op,                                                                          // q
	&sysrq_resolve_op,                                                                       // r
	nullptr, nullptr, nullptr, nullptr,                                                      // s-v
	&sysrq_write_op,                                                                         // w
	&sysrq_next_op,                                                                          // x
	nullptr, nullptr,                                                                        // y-z
	nullptr,                                                                                 // 0, CR, '-'
};

// Every key goes to the monitor's line reader.
sysrq_key_op *sysrq_input_key_table[key_table_size] = {
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op, &sysrq_input_op,
	&sysrq_input_op, &sysrq_input_op,
};
static_assert(sizeof(sysrq_input_key_table) / sizeof(sysrq_input_key_table[0]) == key_table_size);

// The table in force: default, monitor commands or line input. Handlers switch it with a plain
// store because they run under sysrq_key_table_lock, and the choice lasts from one key to the
// next.
sysrq_key_op **sysrq_key_table = sysrq_default_key_table;

// --- the debug monitor -----------------------------------------------------------------------

unsigned long dump_address;
// Receives the finished line. It is chosen by sysrq_start_line and called from sysrq_end_line,
// still under the table lock.
void (*sysrq_input_return)(const char *line);
char sysrq_line[monitor_line_max];
int sysrq_line_pos;
// Set by a key that has no character and cleared by the next one that has, so it affects a single
// character.
bool sysrq_upper;
// The level in force before the monitor was entered, put back by 'q'.
int orig_console_loglevel;

// Words at typed addresses: a fault ends in the access's fix-up, not an oops.
bool read_word(unsigned long addr, unsigned long *word)
{
	// With page faults disabled the fault handler does not try to bring a page in, which could
	// sleep; it goes straight to the copy routine's fix-up.
	pagefault_disable();
	// The user-copy routine is used for its fault handling, and the raised limit lets it work on
	// kernel addresses. It returns the number of bytes not copied, so anything but 0 is a failure.
	unsigned long left = with_kernel_limit(
		[&] { return __copy_from_user_inatomic(word, (const void __user *)addr, sizeof(*word)); });
	pagefault_enable();
	return left == 0;
}

bool write_word(unsigned long addr, unsigned long word)
{
	pagefault_disable();
	unsigned long left = with_kernel_limit(
		[&] { return __copy_to_user_inatomic((void __user *)addr, &word, sizeof(word)); });
	pagefault_enable();
	return left == 0;
}

void sysrq_dump_lines()
{
	// Prints 32 rows of 16 bytes, 512 in all. From 0x1000 it ends at 0x11ff and leaves
	// dump_address at 0x1200, where the next 'x' goes on.
	for (int line = 0; line < 32; line++) {
		unsigned long w[4];
		for (int i = 0; i < 4; i++) {
			// The address moves on only after a whole row has been read. If the word at 0x1048
			// fails, the message names 0x1048 but dump_address stays at 0x1040, and 'x' tries that
			// row again.
			if (!read_word(dump_address + 4 * (unsigned long)i, &w[i])) {
				printk("Cannot read memory at 0x%08lx\n", dump_address + 4 * (unsigned long)i);
				return;
			}
		}
		printk("0x%p: %08lx %08lx %08lx %08lx\n", (void *)dump_address, w[0], w[1], w[2], w[3]);
		dump_address += 16;
	}
}

void sysrq_dump_return(const char *line)
{
	char *end;
	// Base 0 takes the base from the prefix: 0x for hexadecimal, a leading 0 for octal, otherwise
	// decimal. "c0100000" without 0x stops at the 'c' and is refused; an empty line reads as
	// address 0.
	unsigned long addr = simple_strtoul(line, &end, 0);
	if (*end) {
		printk("Bad address [%s]\n", line);
		return;
	}
	// Stored only once the whole line has parsed, so a mistyped address leaves the former position
	// for 'x'.
	dump_address = addr;
	sysrq_dump_lines();
}

void sysrq_resolve_return(const char *line)
{
	// An unknown name gives 0, which is printed but does not replace dump_address.
	unsigned long addr = kallsyms_lookup_name(line);
	printk("%s : %lx\n", line, addr);
	if (addr) {
		dump_address = addr;
		printk("Now you can dump it via X\n");
	}
}

void sysrq_write_return(const char *line)
{
	char *end;
	unsigned long addr = simple_strtoul(line, &end, 0);
	// The line has the form address-value. In "0x1000-0x5" the first number stops at the dash and
	// the second starts just after it.
	if (*end != '-') {
		printk("Bad address in %s\n", line);
		return;
	}
	char *vend;
	unsigned long value = simple_strtoul(end + 1, &vend, 0);
	if (*vend) {
		printk("Bad value in %s\n", line);
		return;
	}
	unsigned long old;
	// The old word is read first, both to report it and to refuse an address that cannot be read
	// before anything is changed.
	if (!read_word(addr, &old)) {
		printk("Cannot read memory at 0x%08lx\n", addr);
		return;
	}
	if (!write_word(addr, value)) {
		printk("Cannot write memory at 0x%08lx\n", addr);
		return;
	}
	// After a write, 'x' dumps from the changed word, which shows the result.
	dump_address = addr;
	printk("Changing [%p] from %08lx to %08lx\n", (void *)addr, old, value);
}

void sysrq_handle_debug(int, tty_struct *)
{
	// The dispatcher has already put the operator's level back, so this saves the real one and not
	// its temporary 7. The monitor table has no 'g', so a second entry cannot overwrite it with 8.
	orig_console_loglevel = console_loglevel;
	console_loglevel = 8;
	sysrq_key_table = sysrq_debug_key_table;
	printk("Welcome sysrq debugging mode\nPress H for help\n");
}

// Common start of the three commands that need an argument. The command's prompt has already been
// printed by the dispatcher; from the next key on, keys go to sysrq_handle_input until the line
// ends.
void sysrq_start_line(void (*ret)(const char *))
{
	sysrq_input_return = ret;
	sysrq_line_pos = 0;
	sysrq_upper = false;
	sysrq_key_table = sysrq_input_key_table;
}

void sysrq_handle_dump(int, tty_struct *) { sysrq_start_line(sysrq_dump_return); }
void sysrq_handle_resolve(int, tty_struct *) { sysrq_start_line(sysrq_resolve_return); }
void sysrq_handle_write(int, tty_struct *) { sysrq_start_line(sysrq_write_return); }
// Continues from wherever the last dump, resolve or write left dump_address.
void sysrq_handle_next(int, tty_struct *) { sysrq_dump_lines(); }

void sysrq_handle_quit(int, tty_struct *)
{
	sysrq_key_table = sysrq_default_key_table;
	console_loglevel = orig_console_loglevel;
}

void sysrq_end_line()
{
	// The command table comes back before the line is acted on, so the monitor takes commands
	// again whether or not the line was valid.
	sysrq_key_table = sysrq_debug_key_table;
	// The position is at most 63 here, so the terminator still fits in the 64 bytes.
	sysrq_line[sysrq_line_pos] = 0;
	sysrq_line_pos = 0;
	sysrq_upper = false;
	printk("\n");
	if (sysrq_input_return)
		sysrq_input_return(sysrq_line);
	else
		printk("No return handler!!!\n");
}

// Gets only keys that have a table slot: digits, letters, 0, CR and '-'. Anything else, a space or
// a dot for instance, makes the dispatcher print its help line and leaves the typed text as it
// was.
void sysrq_handle_input(int key, tty_struct *)
{
	char c = 0;
	if (key == '\r') {
		sysrq_end_line();
		return;
	}
	if (key == 0) {  // a key without a character: the next letter is a capital
		sysrq_upper = true;
		return;
	}
	if (key == '-')
		c = sysrq_upper ? '_' : '-';
	else if (key >= 'a' && key <= 'z')
		c = sysrq_upper ? (char)(key - 'a' + 'A') : (char)key;
	else if (key >= '0' && key <= '9')
		c = (char)key;
	// Digits use up the capital mark as well. Key 0 then 'a' gives 'A', key 0 then '-' gives '_',
	// but key 0, '1', 'a' gives "1a".
	sysrq_upper = false;
	if (!c)
		return;
	sysrq_line[sysrq_line_pos++] = c;
	printk("%c", c);
	// The 63rd character ends the line by itself, just as CR would, and the command runs with what
	// has been typed.
	if (sysrq_line_pos >= monitor_line_max - 1)
		sysrq_end_line();
}

// --- /proc/sysrq-trigger ---------------------------------------------------------------------

int container_reports_left = container_key_reports;

// One report used up; false when none is left.
bool take_container_report()
{
	// Writers in several containers may race here without a lock. A failed exchange reloads left,
	// and the loop gives up once it reaches 0, so the counter never goes negative.
	int left = __atomic_load_n(&container_reports_left, __ATOMIC_RELAXED);
	while (left > 0 && !__atomic_compare_exchange_n(&container_reports_left, &left, left - 1, false,
							   __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
	}
	// After a successful exchange left still holds the value before the decrement: the tenth
	// report sees 1 and returns true, the next caller sees 0.
	return left > 0;
}

const file_operations proc_sysrq_trigger_operations = {
	.write = write_sysrq_trigger,
};

int sysrq_init()
{
	proc_create("sysrq-trigger", S_IFREG | 0200, &glob_proc_root, &proc_sysrq_trigger_operations);
	return 0;
}

}  // namespace

__initcall(sysrq_init);

extern "C" {

// Finds the key in the current table, tests permission if asked to, and runs the handler, all in
// one hold of the lock. With check_mask 0 the sysctl is not consulted.
void __handle_sysrq(int key, tty_struct *tty, int check_mask)
{
	unsigned long flags;
	spin_lock_irqsave(&sysrq_key_table_lock, flags);
	// The operator sees the action's message whatever the log level.
	int orig_log_level = console_loglevel;
	console_loglevel = 7;
	// Taken from sysrq_key_table inside the lock, so a key is always looked up in the table that
	// the previous key left in force.
	int i = sysrq_key_table_key2index(key);
	sysrq_key_op *op = i >= 0 ? sysrq_key_table[i] : nullptr;
	if (op) {
		if (!check_mask || sysrq_always_enabled || __sysrq_enabled == 1 ||
		    (__sysrq_enabled & op->enable_mask)) {
			if (op->action_msg)
				printk("%s\n", op->action_msg);
			// Restored before the handler and not after, because several handlers set
			// console_loglevel themselves and their value has to last.
			console_loglevel = orig_log_level;
			op->handler(key, tty);
		} else {
			printk("This sysrq operation is disabled.\n");
			console_loglevel = orig_log_level;
		}
	} else {
		printk("SysRq HELP : ");
		for (int j = 0; j < key_table_size; j++) {
			if (!sysrq_key_table[j])
				continue;
			int k = 0;
			// An operation is listed at its first slot only. The log level operation fills slots 0
			// to 9 but is printed once, for j = 0; at j = 5 the search stops at k = 0 and the slot
			// is skipped.
			while (k < j && sysrq_key_table[k] != sysrq_key_table[j])
				k++;
			if (k == j)
				printk("%s ", sysrq_key_table[j]->help_msg);
		}
		printk("\n");
		console_loglevel = orig_log_level;
	}
	spin_unlock_irqrestore(&sysrq_key_table_lock, flags);
}

// Entry for keys that are subject to the mask. With everything disabled the key is dropped
// silently, without even the help list.
void handle_sysrq(int key, tty_struct *tty)
{
	if (__sysrq_enabled || sysrq_always_enabled)
		__handle_sysrq(key, tty, 1);
}
EXPORT_SYMBOL(handle_sysrq);

namespace {
// Changes a slot of the default table only if it holds what the caller expects, otherwise returns
// -1. It works on that table even while the monitor is active, so the change shows once 'q' is
// pressed.
int swap_sysrq_key(int key, sysrq_key_op *expected, sysrq_key_op *op)
{
	int i = sysrq_key_table_key2index(key);
	if (i < 0)
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&sysrq_key_table_lock, flags);
	int ret = -1;
	// Registration expects null and so cannot displace another operation; removal expects the
	// caller's own operation and so cannot take out someone else's.
	if (sysrq_default_key_table[i] == expected) {
		sysrq_default_key_table[i] = op;
		ret = 0;
	}
	spin_unlock_irqrestore(&sysrq_key_table_lock, flags);
	return ret;
}
}  // namespace

// The host's root runs every key written, the mask aside; a container only gets its keys
// reported, ten times a boot.
ssize_t write_sysrq_trigger(file *, const char __user *buf, size_t count, loff_t *)
{
	char keys[32];
	// At most the first 32 bytes are looked at, yet the full count is returned, so the writer does
	// not send the rest again as new keys.
	size_t n = count < sizeof(keys) ? count : sizeof(keys);
	if (copy_from_user(keys, buf, n))
		return -EFAULT;
	ve_struct *ve = get_exec_env();
	// Stops at the first newline, so the one that echo adds is not taken for a key. A CR is passed
	// on and can end a monitor line, and monitor state carries over from one write to the next.
	for (size_t i = 0; i < n && keys[i] != '\n'; i++) {
		if (ve_is_super(ve))
			__handle_sysrq((unsigned char)keys[i], nullptr, 0);
		else if (take_container_report())
			printk("SysRq: CT#%u sent '%c' magic key.\n", (unsigned)ve->veid, keys[i]);
	}
	return (ssize_t)count;
}

int register_sysrq_key(int key, sysrq_key_op *op) { return swap_sysrq_key(key, nullptr, op); }
EXPORT_SYMBOL(register_sysrq_key);

// Handlers run under the lock taken here, so when this returns 0 no handler of the operation is
// still running and the dispatcher can no longer find it in that slot.
int unregister_sysrq_key(int key, sysrq_key_op *op) { return swap_sysrq_key(key, op, nullptr); }
EXPORT_SYMBOL(unregister_sysrq_key);

}
