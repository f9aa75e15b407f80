// Per-CPU variables: the static ones live in one section whose copy for each CPU sits at the
// variable's address plus that CPU's offset; dynamic ones (mm/percpu.cpp) follow the same rule,
// so per_cpu_ptr reaches any CPU's copy of either.
#pragma once

#include <quorv/smp.h>
#include <quorv/types.h>

// The image's linker script brackets ".data.percpu"; the host linker brackets a section of
// its own name.
#ifdef QUORV_IMAGE
#define PER_CPU_SECTION ".data.percpu"
extern "C" char __per_cpu_start[], __per_cpu_end[], __per_cpu_load[];
#else
#define PER_CPU_SECTION "quorv_percpu"
extern "C" char __start_quorv_percpu[] __attribute__((weak));
extern "C" char __stop_quorv_percpu[] __attribute__((weak));
#define __per_cpu_start __start_quorv_percpu
#define __per_cpu_end __stop_quorv_percpu
#define __per_cpu_load __start_quorv_percpu
#endif

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) per_cpu__##name
#define DEFINE_PER_CPU(type, name) \
	__attribute__((section(PER_CPU_SECTION))) __typeof__(type) per_cpu__##name
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) \
	__attribute__((section(PER_CPU_SECTION), aligned(4096))) __typeof__(type) per_cpu__##name

extern "C" {
// What each CPU adds to a per-CPU address to reach its own copy; 0 until the per-CPU areas
// exist, when every CPU uses the section itself.
extern unsigned long __per_cpu_offset[NR_CPUS];
}
#define per_cpu_offset(cpu) (__per_cpu_offset[cpu])

// The address arithmetic is hidden from the compiler: the copy is not inside the object
// the original pointer names.
template <typename T>
inline T *per_cpu_shift(T *ptr, unsigned long off)
{
	unsigned long p = (unsigned long)ptr;
	__asm__("" : "+r"(p));
	return (T *)(p + off);
}

#define per_cpu(var, cpu) (*per_cpu_shift(&per_cpu__##var, per_cpu_offset(cpu)))
#define __get_cpu_var(var) per_cpu(var, smp_processor_id())
#define __raw_get_cpu_var(var) per_cpu(var, raw_smp_processor_id())
#define get_cpu_var(var) __get_cpu_var(var)
#define put_cpu_var(var) do { } while (0)
#define get_cpu() smp_processor_id()
#define put_cpu() do { } while (0)

template <typename T>
inline T *per_cpu_ptr(T *ptr, int cpu) { return per_cpu_shift(ptr, per_cpu_offset(cpu)); }

// Dynamic per-CPU areas (mm/percpu.cpp): zero-filled on every CPU.
extern "C" {
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
}
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), __alignof__(type)))

// The first chunk's layout: groups of units, one unit per CPU.
#define PCPU_MIN_UNIT_SIZE (64 << 10)
#define PERCPU_DYNAMIC_RESERVE (20 << 10)

extern "C" {
struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;  // distance from the lowest group's address
	unsigned int *cpu_map;      // the CPU of each unit; NR_CPUS for an unused unit
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;  // bytes of boot memory holding the record
	int nr_groups;
	pcpu_group_info groups[];
};

enum pcpu_fc { PCPU_FC_AUTO, PCPU_FC_EMBED, PCPU_FC_PAGE, PCPU_FC_NR };
extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;

typedef void *(pcpu_fc_alloc_fn_t)(unsigned int cpu, size_t size, size_t align);
typedef void (pcpu_fc_free_fn_t)(void *ptr, size_t size);
typedef void (pcpu_fc_populate_pte_fn_t)(unsigned long addr);
typedef int (pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);

pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(pcpu_alloc_info *ai);
// The layout, or an error pointer.
pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, ssize_t dyn_size, size_t atom_size,
				       pcpu_fc_cpu_distance_fn_t *cpu_distance_fn);
int pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr);
int pcpu_embed_first_chunk(size_t reserved_size, ssize_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t *cpu_distance_fn,
			   pcpu_fc_alloc_fn_t *alloc_fn, pcpu_fc_free_fn_t *free_fn);
int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_alloc_fn_t *alloc_fn,
			  pcpu_fc_free_fn_t *free_fn, pcpu_fc_populate_pte_fn_t *populate_pte_fn);
void setup_per_cpu_areas(void);
}
