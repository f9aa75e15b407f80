// kexec: a second kernel loaded from user space, started at a reboot or, for a crash kernel in
// the memory "crashkernel=" reserved, at a panic; the crash notes and the dump information.
#pragma once

#include <quorv/list.h>
#include <quorv/smp.h>
#include <quorv/types.h>

#define KEXEC_ON_CRASH 0x00000001
#define KEXEC_ARCH_MASK 0xffff0000
#define KEXEC_ARCH_DEFAULT (0 << 16)
#define KEXEC_ARCH_386 (3 << 16)
#define KEXEC_SEGMENT_MAX 16

// Entry-list words: a physical address with its meaning in the low bits.
#define IND_DESTINATION 0x1
#define IND_INDIRECTION 0x2
#define IND_DONE 0x4
#define IND_SOURCE 0x8

#define KEXEC_TYPE_DEFAULT 0
#define KEXEC_TYPE_CRASH 1

// The relocation code can reach physical memory below 4 GB; control pages stay below 3 GB.
#define KEXEC_SOURCE_MEMORY_LIMIT 0xffffffffULL
#define KEXEC_DESTINATION_MEMORY_LIMIT 0xffffffffULL
#define KEXEC_CONTROL_MEMORY_LIMIT 0xc0000000ULL
#define KEXEC_CONTROL_PAGE_SIZE 4096

#define KEXEC_CORE_NOTE_NAME "CORE"
#define VMCOREINFO_BYTES 4096
#define VMCOREINFO_NOTE_NAME "VMCOREINFO"
// Header, name padded to 12, data, and the empty end note.
#define VMCOREINFO_NOTE_SIZE (12 + 12 + VMCOREINFO_BYTES + 12)
// One CORE note of an elf_prstatus (12 + 8 + 144) and the empty end note.
#define CRASH_NOTE_BYTES 176

extern "C" {
struct page;
struct pt_regs;
struct resource;
struct task_struct;

typedef u32 kimage_entry_t;

struct kexec_segment {
	const void __user *buf;
	size_t bufsz;
	unsigned long mem;  // physical destination, page-aligned
	size_t memsz;
};
static_assert(sizeof(kexec_segment) == 16);

// The machine part: the private PAE table that keeps the control page mapped at both its
// virtual and its physical address across the jump.
struct kimage_arch {
	u64 *pgd;
	u64 *pmd0;
	u64 *pmd1;
	u64 *pte0;
	u64 *pte1;
};

struct kimage {
	kimage_entry_t head;
	kimage_entry_t *entry;
	kimage_entry_t *last_entry;
	unsigned long destination;
	unsigned long start;
	page *control_code_page;
	page *swap_page;
	unsigned long nr_segments;
	kexec_segment segment[KEXEC_SEGMENT_MAX];
	list_head control_pages;
	list_head dest_pages;
	list_head unuseable_pages;
	unsigned long control_page;  // a crash image's next free control address
	unsigned int type : 1;
	kimage_arch arch;
};

extern kimage *kexec_image;
extern kimage *kexec_crash_image;
extern resource crashk_res;
extern u32 vmcoreinfo_note[VMCOREINFO_NOTE_SIZE / 4];
extern unsigned char vmcoreinfo_data[VMCOREINFO_BYTES];
extern size_t vmcoreinfo_size;
extern size_t vmcoreinfo_max_size;
// Each CPU's note area (CRASH_NOTE_BYTES), filled when the machine crashes.
extern u32 *crash_notes[NR_CPUS];

long sys_kexec_load(unsigned long entry, unsigned long nr_segments, kexec_segment __user *segments,
		    unsigned long flags);
// Whether an oops of the task must hand the machine to the crash kernel.
int kexec_should_crash(task_struct *p);
// Passes control to a loaded crash kernel; returns when none is loaded or another CPU loads.
void crash_kexec(pt_regs *regs);
// Restarts into a loaded kernel: -EBUSY, -EINVAL when none is loaded, else does not return.
int kernel_kexec(void);
void crash_save_cpu(pt_regs *regs, int cpu);
void crash_save_vmcoreinfo(void);
// Appends a line to the crash-dump information note.
void vmcoreinfo_append_str(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
unsigned long paddr_vmcoreinfo_note(void);
// "crashkernel=" on the command line for a machine of system_ram bytes: 0 or -EINVAL.
int parse_crashkernel(char *cmdline, unsigned long long system_ram, unsigned long long *crash_size,
		      unsigned long long *crash_base);

// The machine part.
int machine_kexec_prepare(kimage *image);
void machine_kexec_cleanup(kimage *image);
void machine_kexec(kimage *image) __attribute__((noreturn));
void arch_crash_save_vmcoreinfo(void);
// The relocation code, copied into the control page and run from there.
void relocate_kernel(unsigned long indirection_page, unsigned long *page_list, unsigned long start_address,
		     unsigned int has_pae, unsigned int preserve_context);
extern const unsigned char relocate_kernel_end[];
}
