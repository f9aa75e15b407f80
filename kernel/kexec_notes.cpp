// What a crash kernel reads of the dead one: each CPU's registers as a "CORE" note, and the
// "VMCOREINFO" note that says how to read this kernel's memory.
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <quorv/cpumask.h>
#include <quorv/elfcore.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kexec.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/syslog.h>
#include <quorv/timekeeping.h>
#include <quorv/utsname.h>
#include <quorv/vmalloc.h>

namespace {

// One note: header, name padded to 4 bytes, data padded to 4 bytes; the next word after it.
u32 *append_elf_note(u32 *buf, const char *name, unsigned int type, const void *data, size_t data_len)
{
	elf_note note;
	note.n_namesz = (Elf32_Word)strlen(name) + 1;
	note.n_descsz = (Elf32_Word)data_len;
	note.n_type = type;
	memcpy(buf, &note, sizeof(note));
	buf += (sizeof(note) + 3) / 4;
	memcpy(buf, name, note.n_namesz);
	buf += (note.n_namesz + 3) / 4;
	memcpy(buf, data, note.n_descsz);
	buf += (note.n_descsz + 3) / 4;
	return buf;
}

void final_note(u32 *buf) { memset(buf, 0, sizeof(elf_note)); }

void update_vmcoreinfo_note(void)
{
	if (!vmcoreinfo_size)
		return;
	u32 *buf = append_elf_note(vmcoreinfo_note, VMCOREINFO_NOTE_NAME, 0, vmcoreinfo_data, vmcoreinfo_size);
	final_note(buf);
}

#define VMCOREINFO_SYMBOL(name) vmcoreinfo_append_str("SYMBOL(%s)=%lx\n", #name, (unsigned long)&name)
#define VMCOREINFO_SIZE(name) vmcoreinfo_append_str("SIZE(%s)=%lu\n", #name, (unsigned long)sizeof(name))
#define VMCOREINFO_OFFSET(name, field) \
	vmcoreinfo_append_str("OFFSET(%s.%s)=%lu\n", #name, #field, (unsigned long)offsetof(name, field))
#define VMCOREINFO_LENGTH(name, value) vmcoreinfo_append_str("LENGTH(%s)=%lu\n", #name, (unsigned long)(value))
#define VMCOREINFO_NUMBER(name) vmcoreinfo_append_str("NUMBER(%s)=%ld\n", #name, (long)(name))

int __init crash_save_vmcoreinfo_init(void)
{
	vmcoreinfo_append_str("OSRELEASE=%s\n", init_uts_ns.name.release);
	vmcoreinfo_append_str("PAGESIZE=%ld\n", (long)PAGE_SIZE);
	VMCOREINFO_SYMBOL(init_uts_ns);
	VMCOREINFO_SYMBOL(swapper_pg_dir);
	VMCOREINFO_SYMBOL(_stext);
	VMCOREINFO_SYMBOL(vmlist);
	VMCOREINFO_SYMBOL(mem_map);
	VMCOREINFO_SYMBOL(contig_page_data);
	VMCOREINFO_SIZE(page);
	VMCOREINFO_SIZE(pglist_data);
	VMCOREINFO_SIZE(zone);
	VMCOREINFO_SIZE(free_area);
	VMCOREINFO_SIZE(list_head);
	VMCOREINFO_OFFSET(page, flags);
	VMCOREINFO_OFFSET(page, _count);
	VMCOREINFO_OFFSET(page, mapping);
	VMCOREINFO_OFFSET(page, lru);
	VMCOREINFO_OFFSET(pglist_data, node_zones);
	VMCOREINFO_OFFSET(pglist_data, nr_zones);
	VMCOREINFO_OFFSET(pglist_data, node_mem_map);
	VMCOREINFO_OFFSET(pglist_data, node_start_pfn);
	VMCOREINFO_OFFSET(pglist_data, node_spanned_pages);
	VMCOREINFO_OFFSET(pglist_data, node_id);
	VMCOREINFO_OFFSET(zone, free_area);
	VMCOREINFO_OFFSET(zone, vm_stat);
	VMCOREINFO_OFFSET(zone, spanned_pages);
	VMCOREINFO_OFFSET(free_area, free_list);
	VMCOREINFO_OFFSET(list_head, next);
	VMCOREINFO_OFFSET(list_head, prev);
	VMCOREINFO_OFFSET(vm_struct, addr);
	VMCOREINFO_LENGTH(zone.free_area, MAX_ORDER);
	VMCOREINFO_LENGTH(free_area.free_list, MIGRATE_TYPES);
	VMCOREINFO_NUMBER(NR_FREE_PAGES);
	VMCOREINFO_NUMBER(PG_lru);
	VMCOREINFO_NUMBER(PG_private);
	VMCOREINFO_NUMBER(PG_swapcache);
	// Where the kernel log ring is, so that a dump reader can print it.
	log_buf_kexec_setup();
	arch_crash_save_vmcoreinfo();
	return 0;
}
device_initcall(crash_save_vmcoreinfo_init);

int __init crash_notes_memory_init(void)
{
	for (int cpu = 0; cpu < (int)nr_cpu_ids; cpu++) {
		crash_notes[cpu] = static_cast<u32 *>(kzalloc(CRASH_NOTE_BYTES, GFP_KERNEL));
		if (!crash_notes[cpu]) {
			printk("Kexec: Memory allocation for saving cpu register states failed\n");
			return -ENOMEM;
		}
	}
	return 0;
}
device_initcall(crash_notes_memory_init);

}  // namespace

extern "C" {

void crash_save_cpu(pt_regs *regs, int cpu)
{
	if (cpu < 0 || cpu >= (int)nr_cpu_ids || !crash_notes[cpu])
		return;
	elf_prstatus prstatus;
	memset(&prstatus, 0, sizeof(prstatus));
	prstatus.pr_pid = current->pid;
	static_assert(sizeof(prstatus.pr_reg) == sizeof(pt_regs));
	memcpy(prstatus.pr_reg, regs, sizeof(prstatus.pr_reg));
	u32 *buf = append_elf_note(crash_notes[cpu], KEXEC_CORE_NOTE_NAME, NT_PRSTATUS, &prstatus, sizeof(prstatus));
	final_note(buf);
}

void crash_save_vmcoreinfo(void)
{
	if (!vmcoreinfo_size)
		return;
	vmcoreinfo_append_str("CRASHTIME=%ld", (long)get_seconds());
	update_vmcoreinfo_note();
}


}  // extern "C"
