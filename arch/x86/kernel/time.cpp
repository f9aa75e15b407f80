// The platform timer set-up: HPET or PIT as the tick device, the IRQ 0 handler that drives
// it, and the TSC set-up after them.
#include <asm/hardirq.h>
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/time.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <quorv/clockchips.h>
#include <quorv/interrupt.h>
#include <quorv/spinlock.h>

extern "C" {
void (*late_time_init)(void);
int timer_ack;

irqaction irq0 = {
	.handler = timer_interrupt,
	.flags = IRQF_DISABLED | IRQF_NOBALANCING | IRQF_IRQPOLL | IRQF_TIMER | IRQF_NO_SUSPEND,
	.name = "timer",
	.dev_id = nullptr,
	.next = nullptr,
	.irq = 0,
	.dir = nullptr,
	.thread_fn = nullptr,
	.thread = nullptr,
	.thread_flags = 0,
};
static_assert(IRQF_DISABLED + IRQF_NOBALANCING + IRQF_IRQPOLL + IRQF_TIMER + IRQF_NO_SUSPEND == 0x5a20);

irqreturn_t timer_interrupt(int, void *)
{
	// The NMI watchdog takes a CPU whose timer count stops moving for locked up.
	inc_irq_stat(irq0_irqs);
	if (timer_ack) {
		// An explicit acknowledge through the 8259A's poll command.
		spin_lock(&i8259A_lock);
		outb(0x0c, 0x20);
		inb(0x20);
		spin_unlock(&i8259A_lock);
	}
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

unsigned long profile_pc(pt_regs *regs)
{
	unsigned long pc = regs->ip;
	bool kernel_mode = ((regs->cs & 3) | (regs->flags & X86_EFLAGS_VM)) < 3;
	if (kernel_mode && in_lock_functions(pc)) {
		// Charge the caller of the lock function: the first stack word that is no flags
		// word (those have bits 22-31 clear, kernel addresses do not).
		const unsigned long *sp = &regs->sp;
		if (sp[0] >> 22)
			return sp[0];
		if (sp[1] >> 22)
			return sp[1];
	}
	return pc;
}

void setup_default_timer_irq(void) { setup_irq(0, &irq0); }

void hpet_time_init(void)
{
	if (!hpet_enable())
		setup_pit_timer();
	setup_default_timer_irq();
}

void x86_late_time_init(void)
{
	x86_init.timers.timer_init();
	tsc_init();
}

void time_init(void) { late_time_init = x86_late_time_init; }
}
