// Per-CPU variables: one copy per possible CPU, indexed by CPU number.
#pragma once

#include <quorv/smp.h>
#include <quorv/types.h>

#define DEFINE_PER_CPU(type, name) __typeof__(type) per_cpu__##name[NR_CPUS]
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) per_cpu__##name[NR_CPUS]
#define per_cpu(var, cpu) (per_cpu__##var[(cpu)])
#define __get_cpu_var(var) per_cpu(var, smp_processor_id())
#define get_cpu_var(var) __get_cpu_var(var)
#define put_cpu_var(var) do { } while (0)
#define get_cpu() smp_processor_id()
#define put_cpu() do { } while (0)

// Dynamic per-CPU objects: one object of the type for each CPU, side by side
// (mm/percpu.cpp); per_cpu_ptr reaches one CPU's object.
extern "C" {
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
}
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), __alignof__(type)))
template <typename T>
inline T *per_cpu_ptr(T *ptr, int cpu) { return ptr + cpu; }

extern "C" {
void setup_per_cpu_areas(void);
}
