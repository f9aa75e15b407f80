// No HPET comparator delivers by message on the host: none becomes a per-CPU tick device, and
// the message chip's accesses are never reached.
#include <asm/hpet.h>

extern "C" {
void hpet_msi_capability_lookup(unsigned int) {}
void hpet_reserve_msi_timers(hpet_data *) {}
void hpet_msi_late_init(void) {}
void hpet_msi_resume(clock_event_device *) {}
void hpet_msi_write(unsigned int, msi_msg *) {}
void hpet_msi_read(unsigned int, msi_msg *) {}
void hpet_msi_mask(unsigned int) {}
void hpet_msi_unmask(unsigned int) {}
}
