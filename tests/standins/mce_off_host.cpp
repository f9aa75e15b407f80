// Host twin of machine-check handling: no simulated processor has the architecture unless a
// test sets it up, and the handler's reach (signals, timers, the trigger program, /dev/mcelog)
// stays out of programs that do not test it.
#include <asm/mce.h>
#include <asm/processor.h>

extern "C" {
void mcheck_init(cpuinfo_x86 *) {}
void mce_notify_process(void) {}
void mce_log_therm_throt_event(u64) {}
void cmci_recheck(void) {}
}
