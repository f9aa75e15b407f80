// Processor numbering: the CPU the caller runs on.
#pragma once

#define NR_CPUS 32

extern "C" int raw_smp_processor_id(void);
#define smp_processor_id() raw_smp_processor_id()
