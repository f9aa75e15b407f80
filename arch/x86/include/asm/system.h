// The idle routines and the boot choice among them.
#pragma once

extern "C" {
struct cpuinfo_x86;
struct task_struct;

// The routine the idle loop calls with interrupts off; it returns with them on.
extern void (*pm_idle)(void);
// Halting is off while non-zero.
extern int hlt_counter;
// Set by the "idle=" option; the ACPI processor driver reads the last two.
extern int boot_option_idle_override;
extern int force_mwait;
extern int idle_halt;
extern int idle_nomwait;

void default_idle(void);
void poll_idle(void);
// Arms MONITOR on the task's flags word, which a reschedule request writes (the line flushed
// first where the processor needs it).
void monitor_thread_flags(void);
// Waits in MWAIT with the given hint and extensions; interrupts stay as they are.
void mwait_idle_with_hints(unsigned long eax, unsigned long ecx);
// Waits in MWAIT on the task's flags word, interrupts enabled.
void mwait_idle(void);
// Halts, and where the halt enters AMD's C1E, with the broadcast timer standing in for the
// local one.
void c1e_idle(void);
void select_idle_routine(const cpuinfo_x86 *c);
void init_c1e_mask(void);
void c1e_remove_cpu(int cpu);
// Returns once every CPU has left the idle routine it was in.
void cpu_idle_wait(void);
void disable_hlt(void);
void enable_hlt(void);
// The first word of the return address into the scheduler of a task switched out.
unsigned long thread_saved_pc(task_struct *tsk);
// The kernel address where a sleeping task waits; 0 when none.
unsigned long get_wchan(task_struct *p);
}

inline void cpu_relax(void) { __asm__ __volatile__("pause" ::: "memory"); }
