// Whether the IO-APICs are set up at all: "noapic", and the same switch for a system that
// runs without other CPUs.
#include <asm/io_apic.h>
#include <quorv/init.h>
#include <quorv/smp.h>

extern "C" {
int skip_ioapic_setup;
int noioapicquirk;
int noioapicreroute = 1;

void arch_disable_smp_support(void)
{
	noioapicquirk = 1;
	noioapicreroute = -1;
	skip_ioapic_setup = 1;
}

int parse_noapic(char *arg)
{
	arch_disable_smp_support();
	return 0;
}
}

early_param("noapic", parse_noapic);
