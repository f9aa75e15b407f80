// The test image's lock-balance check ("lock_balance" on its command line): every CPU
// notes the spinlocks it takes, and a task that goes back to user space or schedules while
// one of them is still held is reported with the function that took it and that function's
// caller. Unlocks are inline and stay untouched: a note stays true only while the lock's
// owner ticket is the one this CPU was served, since every release moves the owner on. Each
// lock taken first drops the notes of released locks, so a note outlives its release only
// until the CPU's next lock; a lock word in a part of the stack no frame uses any more is
// another function's data by then, never a lock still held.
#include <asm/delay.h>
#include <asm/layout.h>
#include <asm/ptrace.h>
#include <asm/spinlock.h>
#include <asm/traps.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/lock_balance.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>

namespace {

// Deeper than any nesting of locks, interrupts included.
constexpr int LOCK_NOTES = 32;
// A note whose owner ticket has not moved is confirmed by waiting this long: the ticket
// wraps after 256 releases, and another CPU then holding the lock with the same ticket
// lets it go long before.
constexpr int CONFIRM_MS = 2000;

struct lock_note {
	spinlock_t *lock;
	unsigned int ticket;
	unsigned long ip;
	unsigned long caller;
};

struct lock_notes {
	int nr;
	lock_note note[LOCK_NOTES];
};

DEFINE_PER_CPU(lock_notes, held_spinlocks);

// The lock word may lie in memory freed (and unmapped) since the note was taken.
bool read_lock_word(const spinlock_t *lock, u16 *word)
{
	return probe_kernel_u16((unsigned long)&lock->raw_lock.slock, word);
}

// A held lock has its owner and at most one waiter per CPU between owner and next; a word
// that memory reuse turned into other data rarely keeps that shape.
bool note_holds(const lock_note &n)
{
	u16 v;
	if (!read_lock_word(n.lock, &v))
		return false;
	unsigned int owner = v & TICKET_MASK, next = (v >> TICKET_SHIFT) & TICKET_MASK;
	unsigned int queued = (next - owner) & TICKET_MASK;
	return owner == n.ticket && queued >= 1 && queued <= NR_CPUS;
}
bool probe_word(unsigned long addr, unsigned long *out)
{
	u16 lo, hi;
	if (!probe_kernel_u16(addr, &lo) || !probe_kernel_u16(addr + 2, &hi))
		return false;
	*out = (unsigned long)hi << 16 | lo;
	return true;
}
// A lock word on another task's kernel stack (a completion a waiter kept on its stack) is
// in no frame below where that task stopped, and cannot be judged while that task runs.
bool on_other_tasks_stack(const spinlock_t *lock)
{
	unsigned long base = (unsigned long)lock & ~(THREAD_SIZE - 1UL), task, stack, sp;
	auto *ti = reinterpret_cast<thread_info *>(base);
	if (!probe_word((unsigned long)&ti->task, &task) || !task || task == (unsigned long)current)
		return false;
	auto *t = reinterpret_cast<task_struct *>(task);
	if (!probe_word((unsigned long)&t->stack, &stack) || stack != base)
		return false;
	if (task_curr(t))
		return true;
	return probe_word((unsigned long)&t->thread.sp, &sp) && (unsigned long)lock < sp;
}

// A lock this CPU still holds never changes owner; one held by another CPU does soon.
bool confirm_held(const lock_note &n)
{
	for (int ms = 0; ms < CONFIRM_MS; ms++) {
		if (!note_holds(n))
			return false;
		mdelay(1);
	}
	return note_holds(n);
}

// Below the stack pointer of the running task's stack no frame lives.
bool on_dead_stack(const spinlock_t *lock, unsigned long sp)
{
	unsigned long a = (unsigned long)lock;
	return (a & ~(THREAD_SIZE - 1UL)) == (sp & ~(THREAD_SIZE - 1UL)) && a < sp;
}

// Keeps the notes of locks still held, none below sp (0: the stack is not looked at).
void drop_released(lock_notes *ln, unsigned long sp)
{
	int kept = 0;
	for (int i = 0; i < ln->nr; i++)
		if (note_holds(ln->note[i]) && !(sp && on_dead_stack(ln->note[i].lock, sp)))
			ln->note[kept++] = ln->note[i];
	ln->nr = kept;
}

// The caller's return address from the lock function's frame, if it can be read.
unsigned long caller_of(void *frame)
{
	unsigned long caller_frame = *static_cast<unsigned long *>(frame);
	unsigned long caller;
	return caller_frame && probe_word(caller_frame + 4, &caller) ? caller : 0;
}

// Reports and forgets every lock still held; interrupts are off. False when none is.
bool report_held(lock_notes *ln, const char *what, long call, unsigned long sp)
{
	drop_released(ln, sp);
	int held = 0;
	for (int i = 0; i < ln->nr; i++) {
		if (on_other_tasks_stack(ln->note[i].lock) || !confirm_held(ln->note[i]))
			continue;
		if (!held++) {
			printk(KERN_ERR "BUG: %s with a spinlock held: %s/%d\n", what, current->comm,
			       current->pid);
			if (call >= 0)
				printk(KERN_ERR "after system call %ld\n", call);
		}
		printk(KERN_ERR " lock %p taken in %pS, called from %pS\n", ln->note[i].lock,
		       (void *)ln->note[i].ip, (void *)ln->note[i].caller);
	}
	ln->nr = 0;
	return held != 0;
}

void note_lock(spinlock_t *lock, unsigned long ip, void *frame);
void check_user_return(pt_regs *regs);
void check_schedule(task_struct *);

const lock_balance_ops lock_balance_check = {
	.note = note_lock,
	.user_return = check_user_return,
	.schedule = check_schedule,
};

int lock_balance_setup(char *)
{
	lock_balance = &lock_balance_check;
	printk(KERN_INFO "lock balance: checking the spinlocks held on the way to user space and into schedule\n");
	return 1;
}

void note_lock(spinlock_t *lock, unsigned long ip, void *frame)
{
	if (in_nmi())
		return;
	unsigned long flags = arch_local_irq_save();
	lock_notes *ln = &__get_cpu_var(held_spinlocks);
	drop_released(ln, 0);
	if (ln->nr < LOCK_NOTES) {
		// This CPU owns the lock: the owner byte is its ticket until it lets go.
		ln->note[ln->nr++] = {lock, READ_ONCE(lock->raw_lock.slock) & TICKET_MASK, ip,
				      caller_of(frame)};
	}
	arch_local_irq_restore(flags);
}

void check_user_return(pt_regs *regs)
{
	lock_notes *ln = &__get_cpu_var(held_spinlocks);
	if (ln->nr)
		report_held(ln, "returning to user space", (long)regs->orig_ax, (unsigned long)regs);
}

void check_schedule(task_struct *)
{
	unsigned long flags = arch_local_irq_save();
	lock_notes *ln = &__get_cpu_var(held_spinlocks);
	bool held = ln->nr && report_held(ln, "scheduling", -1, (unsigned long)__builtin_frame_address(0));
	arch_local_irq_restore(flags);
	if (held)
		dump_stack();
}
}  // namespace

__setup("lock_balance", lock_balance_setup);
