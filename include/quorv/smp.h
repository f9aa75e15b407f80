// Processor numbering: the CPU the caller runs on.
#pragma once

#define NR_CPUS 32

extern "C" int raw_smp_processor_id(void);
// Stops every other CPU without waiting for them (panic).
extern "C" void smp_send_stop(void);
// Stops every other CPU and waits until they have stopped (restart, halt, power-off).
extern "C" void stop_other_cpus(void);
#define smp_processor_id() raw_smp_processor_id()
// Runs func(info) on every online CPU with interrupts disabled, this CPU included; with wait
// set, returns only when all have run it. Returns 0.
extern "C" int on_each_cpu(void (*func)(void *info), void *info, int wait);
