// Per-CPU variables: one copy per possible CPU, indexed by CPU number.
#pragma once

#include <quorv/smp.h>

#define DEFINE_PER_CPU(type, name) __typeof__(type) per_cpu__##name[NR_CPUS]
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) per_cpu__##name[NR_CPUS]
#define per_cpu(var, cpu) (per_cpu__##var[(cpu)])
#define __get_cpu_var(var) per_cpu(var, smp_processor_id())
#define get_cpu_var(var) __get_cpu_var(var)
#define put_cpu_var(var) do { } while (0)
#define get_cpu() smp_processor_id()
#define put_cpu() do { } while (0)
