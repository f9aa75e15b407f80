// Processor numbering: the CPU the caller runs on.
#pragma once

#define NR_CPUS 32

extern "C" int raw_smp_processor_id(void);
// Stops every other CPU without waiting for them (panic).
extern "C" void smp_send_stop(void);
// Stops every other CPU and waits until they have stopped (restart, halt, power-off).
extern "C" void stop_other_cpus(void);
#define smp_processor_id() raw_smp_processor_id()

extern "C" {
void smp_setup_processor_id(void);
void smp_prepare_boot_cpu(void);
void arch_disable_smp_support(void);
}

// Runs fn(info) on every online CPU, the caller's with interrupts off; with wait, returns
// when all have run it.
extern "C" int on_each_cpu(void (*fn)(void *info), void *info, int wait);
