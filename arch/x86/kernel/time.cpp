// Platform clock set-up (placeholder until the clocks exist).
#include <asm/time.h>

extern "C" {
void (*late_time_init)(void);
void hpet_time_init(void) {}
void time_init(void) {}
}
