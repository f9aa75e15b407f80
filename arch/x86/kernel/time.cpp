// Platform clock set-up (placeholder until the clocks exist: processor cycles per tick stay
// unknown, 0).
#include <asm/time.h>
#include <quorv/kernel_stat.h>

extern "C" {
void (*late_time_init)(void);
unsigned long cycles_per_jiffy;
void hpet_time_init(void) {}
void time_init(void) {}
}
