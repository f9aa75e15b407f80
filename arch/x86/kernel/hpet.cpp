// The HPET (placeholder until the clock code exists: the HPET is never enabled yet).
#include <asm/hpet.h>

extern "C" void hpet_disable(void) {}
