// MP-table parsing (placeholder until the MP-table parser exists).
#include <asm/x86_init.h>

extern "C" {
int default_mpc_apic_id(mpc_cpu *) { return 0; }
void default_smp_read_mpc_oem(mpc_table *) {}
void default_mpc_oem_bus_info(mpc_bus *, char *) {}
void default_find_smp_config(unsigned int) {}
void default_get_smp_config(unsigned int) {}
}
