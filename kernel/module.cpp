// Loading a module file into the running kernel and removing it again: init_module and
// delete_module, and the steps between the file's checks and a live module.
#include <quorv/async.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/file.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/stop_machine.h>
#include <quorv/string.h>
#include <quorv/syscall.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>
#include <quorv/vmalloc.h>
#include <trace/module.h>

// The loader's tracepoints fired below.
DEFINE_TRACE(module_load)
DEFINE_TRACE(module_free)

#include "module_internal.h"

// The largest module file init_module copies in.
#define MODULE_MAX_LEN (64UL << 20)
#define MODULE_PERCPU_MAX_ALIGN 4096L

extern "C" {
DEFINE_MUTEX(module_mutex);
DECLARE_WAIT_QUEUE_HEAD(module_wq);
unsigned long module_addr_min = -1UL, module_addr_max;
}

namespace {

// What load_module learns about the file and carries from step to step.
struct load_info {
	Elf32_Ehdr *hdr;
	unsigned long len;
	Elf32_Shdr *sechdrs;
	char *secstrings;
	unsigned int symindex, strindex, modindex, versindex, infoindex, pcpuindex;
	unsigned long *strmap;
	module_symtab_layout symlayout;
};

// An allocated section of that name, or 0.
unsigned int find_sec(const load_info &info, const char *name)
{
	for (unsigned int i = 1; i < info.hdr->e_shnum; i++) {
		if ((info.sechdrs[i].sh_flags & SHF_ALLOC) &&
		    strcmp(info.secstrings + info.sechdrs[i].sh_name, name) == 0)
			return i;
	}
	return 0;
}

// The records of section name: their address and count (null and 0 when it is missing).
template <typename T> T *section_objs(const load_info &info, const char *name, size_t object_size,
				      unsigned int *num)
{
	unsigned int sec = find_sec(info, name);
	*num = sec ? info.sechdrs[sec].sh_size / object_size : 0;
	return sec ? (T *)info.sechdrs[sec].sh_addr : nullptr;
}

module *find_module_locked(const char *name)
{
	for (module *mod : list_entries(&modules, &module::list)) {
		if (strcmp(mod->name, name) == 0)
			return mod;
	}
	return nullptr;
}

char *strndup_from_user(const char __user *s, long n)
{
	long len = strnlen_user(s, n);
	if (!len)
		return (char *)ERR_PTR(-EFAULT);
	if (len > n)
		return (char *)ERR_PTR(-EINVAL);
	char *p = (char *)kmalloc(len, GFP_KERNEL);
	if (!p)
		return (char *)ERR_PTR(-ENOMEM);
	if (copy_from_user(p, s, len)) {
		kfree(p);
		return (char *)ERR_PTR(-EFAULT);
	}
	p[len - 1] = '\0';
	return p;
}

// Steps 1 to 3: the file copied in, checked, and each section's address inside the copy.
int copy_and_check(load_info &info, const void __user *umod, unsigned long len)
{
	if (len < sizeof(Elf32_Ehdr))
		return -ENOEXEC;
	if (len > MODULE_MAX_LEN)
		return -ENOMEM;
	info.hdr = (Elf32_Ehdr *)vmalloc(len);
	if (!info.hdr)
		return -ENOMEM;
	info.len = len;
	if (copy_from_user(info.hdr, umod, len))
		return -EFAULT;
	int err = module_check_image(info.hdr, len);
	if (err)
		return err;
	info.sechdrs = (Elf32_Shdr *)((char *)info.hdr + info.hdr->e_shoff);
	info.secstrings = (char *)info.hdr + info.sechdrs[info.hdr->e_shstrndx].sh_offset;
	info.sechdrs[0].sh_addr = 0;
	for (unsigned int i = 1; i < info.hdr->e_shnum; i++) {
		Elf32_Shdr &s = info.sechdrs[i];
		s.sh_addr = (Elf32_Addr)(unsigned long)info.hdr + s.sh_offset;
		if (s.sh_type == SHT_SYMTAB) {
			info.symindex = i;
			info.strindex = s.sh_link;
		}
	}
	return 0;
}

void *percpu_modalloc(unsigned long size, unsigned long align, const char *name)
{
	if (align > MODULE_PERCPU_MAX_ALIGN) {
		printk(KERN_WARNING "%s: per-cpu alignment %li > %li\n", name, (long)align,
		       MODULE_PERCPU_MAX_ALIGN);
		align = MODULE_PERCPU_MAX_ALIGN;
	}
	void *ptr = __alloc_reserved_percpu(size, align ? align : 1);
	if (!ptr)
		printk(KERN_WARNING "Could not allocate %lu bytes percpu data\n", size);
	return ptr;
}

void percpu_modcopy(void *pcpudest, const void *from, unsigned long size)
{
	int cpu;
	for_each_possible_cpu(cpu)
		memcpy(per_cpu_ptr((char *)pcpudest, cpu), from, size);
}

// Step 13: the two areas, each allocated section copied to its place.
int move_module(module *mod, load_info &info)
{
	void *ptr = module_alloc(mod->core_size);
	if (!ptr)
		return -ENOMEM;
	memset(ptr, 0, mod->core_size);
	mod->module_core = ptr;
	if (mod->init_size) {
		ptr = module_alloc(mod->init_size);
		if (!ptr) {
			module_free(mod, mod->module_core);
			return -ENOMEM;
		}
		memset(ptr, 0, mod->init_size);
	} else {
		ptr = nullptr;
	}
	mod->module_init = ptr;
	void *areas[] = {mod->module_core, mod->module_init};
	for (void *area : areas) {
		if (!area)
			continue;
		unsigned long start = (unsigned long)area;
		unsigned long end = start + (area == mod->module_core ? mod->core_size : mod->init_size);
		if (start < module_addr_min)
			module_addr_min = start;
		if (end > module_addr_max)
			module_addr_max = end;
	}
	for (unsigned int i = 0; i < info.hdr->e_shnum; i++) {
		Elf32_Shdr &s = info.sechdrs[i];
		if (!(s.sh_flags & SHF_ALLOC))
			continue;
		void *dest = (s.sh_entsize & INIT_OFFSET_MASK)
				     ? (char *)mod->module_init + (s.sh_entsize & ~INIT_OFFSET_MASK)
				     : (char *)mod->module_core + s.sh_entsize;
		if (s.sh_type != SHT_NOBITS)
			memcpy(dest, (void *)s.sh_addr, s.sh_size);
		s.sh_addr = (Elf32_Addr)(unsigned long)dest;
	}
	return 0;
}

// Step 17: every symbol given its final value; imports resolved against the exports.
int simplify_symbols(module *mod, const load_info &info)
{
	Elf32_Sym *sym = (Elf32_Sym *)info.sechdrs[info.symindex].sh_addr;
	const char *strtab = (const char *)info.sechdrs[info.strindex].sh_addr;
	unsigned int n = info.sechdrs[info.symindex].sh_size / sizeof(Elf32_Sym);
	int ret = 0;
	for (unsigned int i = 1; i < n; i++) {
		switch (sym[i].st_shndx) {
		case SHN_COMMON:
			printk("%s: please compile with -fno-common\n", mod->name);
			ret = -ENOEXEC;
			break;
		case SHN_ABS:
			break;
		case SHN_UNDEF: {
			const kernel_symbol *ksym =
				resolve_symbol(info.sechdrs, info.versindex, strtab + sym[i].st_name, mod);
			if (ksym) {
				sym[i].st_value = ksym->value;
				break;
			}
			if (ELF32_ST_BIND(sym[i].st_info) == STB_WEAK)
				break;
			printk(KERN_WARNING "%s: Unknown symbol %s\n", mod->name, strtab + sym[i].st_name);
			ret = -ENOENT;
			break;
		}
		default:
			if (sym[i].st_shndx == info.pcpuindex)
				sym[i].st_value += (unsigned long)mod->percpu;
			else
				sym[i].st_value += info.sechdrs[sym[i].st_shndx].sh_addr;
			break;
		}
	}
	return ret;
}

// Step 18: the module's own tables, read from its placed sections.
void find_module_tables(module *mod, const load_info &info)
{
	unsigned int n;
	mod->kp = section_objs<kernel_param>(info, "__param", sizeof(kernel_param), &mod->num_kp);
	mod->syms = section_objs<const kernel_symbol>(info, "__ksymtab", sizeof(kernel_symbol), &mod->num_syms);
	mod->crcs = section_objs<const unsigned long>(info, "__kcrctab", sizeof(unsigned long), &n);
	mod->unused_syms = section_objs<const kernel_symbol>(info, "__ksymtab_unused", sizeof(kernel_symbol),
							     &mod->num_unused_syms);
	mod->unused_crcs = section_objs<const unsigned long>(info, "__kcrctab_unused", sizeof(unsigned long), &n);
	mod->ctors = section_objs<void (*)(void)>(info, ".ctors", sizeof(void (*)(void)), &mod->num_ctors);
	mod->tracepoints = section_objs<tracepoint>(info, "__tracepoints", 32, &mod->num_tracepoints);
	mod->trace_bprintk_fmt_start = section_objs<const char *>(info, "__trace_printk_fmt", sizeof(char *),
								   &mod->num_trace_bprintk_fmt);
	// As in the image, the section lists pointers to the event records.
	mod->trace_events = section_objs<ftrace_event_call *>(info, "_ftrace_events", sizeof(ftrace_event_call *),
							      &mod->num_trace_events);
	mod->extable = section_objs<exception_table_entry>(info, "__ex_table", sizeof(exception_table_entry),
							   &mod->num_exentries);
	if ((mod->num_syms && !mod->crcs) || (mod->num_unused_syms && !mod->unused_crcs))
		try_to_force_load(mod, "no versions for exported symbols");
}

// Step 19: relocations of every allocated section.
int relocate(module *mod, const load_info &info)
{
	for (unsigned int i = 1; i < info.hdr->e_shnum; i++) {
		const Elf32_Shdr &s = info.sechdrs[i];
		if (s.sh_info >= info.hdr->e_shnum || !(info.sechdrs[s.sh_info].sh_flags & SHF_ALLOC))
			continue;
		int err = 0;
		if (s.sh_type == SHT_REL)
			err = apply_relocate(info.sechdrs, (const char *)info.sechdrs[info.strindex].sh_addr,
					     info.symindex, i, mod);
		else if (s.sh_type == SHT_RELA)
			err = apply_relocate_add(info.sechdrs, (const char *)info.sechdrs[info.strindex].sh_addr,
						 info.symindex, i, mod);
		if (err)
			return err;
	}
	return 0;
}

int __unlink_module(void *data)
{
	list_del(&((module *)data)->list);
	return 0;
}

// Readers walk the list without the mutex: the entry is whole before it is reachable.
void link_module(module *mod)
{
	mod->list.next = modules.next;
	mod->list.prev = &modules;
	barrier();  // x86 keeps stores in order: the compiler must too
	modules.next->prev = &mod->list;
	WRITE_ONCE(modules.next, &mod->list);
}

int load_steps(load_info &info, module **out, const void __user *umod, unsigned long len,
	       const char __user *uargs);

}  // namespace

extern "C" {

void free_module(module *mod)
{
	trace_module_free(mod);
	// No reader is inside the list while every CPU is stopped.
	stop_machine(__unlink_module, mod, nullptr);
	mod_sysfs_teardown(mod);
	module_arch_cleanup(mod);
	module_unload_free(mod);
	module_free(mod, mod->module_init);
	kfree(mod->args);
	if (mod->percpu)
		free_percpu(mod->percpu);
	free_percpu(mod->refptr);
	module_free(mod, mod->module_core);
}

module *load_module(const void __user *umod, unsigned long len, const char __user *uargs)
{
	load_info info = {};
	module *mod = nullptr;
	int err = load_steps(info, &mod, umod, len, uargs);
	vfree(info.hdr);
	kfree(info.strmap);
	if (err)
		return (module *)ERR_PTR(err);
	trace_module_load(mod);
	return mod;
}

}  // extern "C"

namespace {

int load_steps(load_info &info, module **out, const void __user *umod, unsigned long len,
	       const char __user *uargs)
{
	int err = copy_and_check(info, umod, len);
	if (err)
		return err;
	info.modindex = find_sec(info, ".gnu.linkonce.this_module");
	if (!info.modindex) {
		printk(KERN_WARNING "No module found in object\n");
		return -ENOEXEC;
	}
	module *mod = (module *)info.sechdrs[info.modindex].sh_addr;
	if (!info.symindex) {
		printk(KERN_WARNING "%s: module has no symbols (stripped?)\n", mod->name);
		return -ENOEXEC;
	}
	info.versindex = find_sec(info, "__versions");
	info.infoindex = find_sec(info, ".modinfo");
	info.pcpuindex = find_sec(info, ".data.percpu");
	info.sechdrs[info.versindex].sh_flags &= ~(Elf32_Word)SHF_ALLOC;
	info.sechdrs[info.infoindex].sh_flags &= ~(Elf32_Word)SHF_ALLOC;

	const unsigned long *crc;
	module *owner;
	if (!find_symbol("module_layout", &owner, &crc, true))
		BUG();
	if (!check_version(info.sechdrs, info.versindex, "module_layout", mod, crc))
		return -ENOEXEC;
	err = check_modinfo(mod, info.sechdrs, info.infoindex, info.versindex);
	if (err)
		return err;

	char *args = strndup_from_user(uargs, 0x7fffffffL);
	if (IS_ERR(args))
		return PTR_ERR(args);
	const Elf32_Shdr &strsec = info.sechdrs[info.strindex];
	info.strmap = (unsigned long *)kzalloc(BITS_TO_LONGS(strsec.sh_size) * sizeof(long), GFP_KERNEL);
	if (!info.strmap) {
		kfree(args);
		return -ENOMEM;
	}
	if (find_module_locked(mod->name)) {
		kfree(args);
		return -EEXIST;
	}
	mod->state = MODULE_STATE_COMING;
	err = module_frob_arch_sections(info.hdr, info.sechdrs, info.secstrings, mod);
	void *percpu = nullptr;
	if (!err && info.pcpuindex) {
		Elf32_Shdr &pcpu = info.sechdrs[info.pcpuindex];
		percpu = percpu_modalloc(pcpu.sh_size, pcpu.sh_addralign, mod->name);
		if (!percpu)
			err = -ENOMEM;
		pcpu.sh_flags &= ~(Elf32_Word)SHF_ALLOC;
		mod->percpu = percpu;
	}
	if (!err)
		err = layout_sections(mod, info.hdr, info.sechdrs, info.secstrings);
	if (!err)
		err = layout_symtab(mod, info.sechdrs, info.symindex, info.strindex, info.hdr, info.strmap,
				    &info.symlayout);
	if (!err)
		err = move_module(mod, info);
	if (err) {
		free_percpu(percpu);
		kfree(args);
		return err;
	}
	// From here the record is the copy in the core area.
	mod = (module *)info.sechdrs[info.modindex].sh_addr;

	err = module_unload_init(mod);
	if (err)
		goto free_areas;
	err = mod_sysfs_init(mod);
	if (err)
		goto free_unload;
	module_setup_modinfo(mod, info.sechdrs, info.infoindex);
	err = simplify_symbols(mod, info);
	if (err)
		goto free_sysfs;
	find_module_tables(mod, info);
	err = relocate(mod, info);
	if (err)
		goto free_sysfs;
	err = verify_export_symbols(mod);
	if (err)
		goto free_sysfs;
	sort_extable((exception_table_entry *)mod->extable,
		     (exception_table_entry *)mod->extable + mod->num_exentries);
	if (info.pcpuindex)
		percpu_modcopy(mod->percpu, (void *)info.sechdrs[info.pcpuindex].sh_addr,
			       info.sechdrs[info.pcpuindex].sh_size);
	add_kallsyms(mod, info.sechdrs, info.hdr->e_shnum, info.symindex, info.strindex, info.secstrings,
		     info.strmap, &info.symlayout);
	err = module_finalize(info.hdr, info.sechdrs, mod);
	if (err)
		goto free_sysfs;
	mod->args = args;
	if (find_sec(info, "__obsparm"))
		printk(KERN_WARNING "%s: Ignoring obsolete parameters\n", mod->name);

	link_module(mod);
	err = parse_args(mod->name, mod->args, mod->kp, mod->num_kp, nullptr);
	if (err < 0)
		goto unlink;
	err = mod_sysfs_setup(mod, mod->kp, mod->num_kp);
	if (err < 0)
		goto unlink;
	add_sect_attrs(mod, info.hdr->e_shnum, info.secstrings, info.sechdrs);
	add_notes_attrs(mod, info.hdr->e_shnum, info.sechdrs);
	*out = mod;
	return 0;

unlink:
	stop_machine(__unlink_module, mod, nullptr);
	module_arch_cleanup(mod);
free_sysfs:
	mod_sysfs_fini(mod);
free_unload:
	module_unload_free(mod);
	free_percpu(mod->refptr);
free_areas:
	if (mod->percpu)
		free_percpu(mod->percpu);
	kfree(args);
	module_free(mod, mod->module_init);
	// The record lives in the core area: it goes last.
	module_free(mod, mod->module_core);
	return err;
}

}  // namespace

extern "C" {

long sys_init_module(void __user *umod, unsigned long len, const char __user *uargs)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	if (mutex_lock_interruptible(&module_mutex) != 0)
		return -EINTR;
	module *mod = load_module(umod, len, uargs);
	mutex_unlock(&module_mutex);
	if (IS_ERR(mod))
		return PTR_ERR(mod);

	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, mod);
	for (unsigned int i = 0; i < mod->num_ctors; i++)
		mod->ctors[i]();

	int ret = 0;
	if (mod->init)
		ret = do_one_initcall(mod->init);
	if (ret < 0) {
		mod->state = MODULE_STATE_GOING;
		synchronize_sched();
		module_put(mod);
		blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
		mutex_lock(&module_mutex);
		free_module(mod);
		mutex_unlock(&module_mutex);
		wake_up_all(&module_wq);
		return ret;
	}
	if (ret > 0) {
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, it should follow 0/-E "
				    "convention\n%s: loading module anyway...\n",
		       __func__, mod->name, ret, __func__);
		dump_stack();
	}

	mod->state = MODULE_STATE_LIVE;
	wake_up_all(&module_wq);
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_LIVE, mod);
	async_synchronize_full();

	mutex_lock(&module_mutex);
	module_put(mod);
	trim_init_extable(mod);
	mod->symtab = mod->core_symtab;
	mod->num_symtab = mod->core_num_syms;
	mod->strtab = mod->core_strtab;
	module_free(mod, mod->module_init);
	mod->module_init = nullptr;
	mod->init_size = 0;
	mod->init_text_size = 0;
	mutex_unlock(&module_mutex);
	return 0;
}

long sys_delete_module(const char __user *name_user, unsigned int flags)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	char name[MODULE_NAME_LEN];
	if (strncpy_from_user(name, name_user, MODULE_NAME_LEN - 1) < 0)
		return -EFAULT;
	name[MODULE_NAME_LEN - 1] = '\0';

	int ret = stop_machine_create();
	if (ret)
		return ret;
	if (mutex_lock_interruptible(&module_mutex) != 0) {
		ret = -EINTR;
		goto out_stop;
	}
	{
		module *mod = find_module_locked(name);
		if (!mod) {
			ret = -ENOENT;
			goto out;
		}
		if (!list_empty(&mod->modules_which_use_me)) {
			ret = -EWOULDBLOCK;
			goto out;
		}
		if (mod->state != MODULE_STATE_LIVE) {
			ret = -EBUSY;
			goto out;
		}
		bool forced = false;
		if (mod->init && !mod->exit) {
			forced = try_force_unload(flags);
			if (!forced) {
				ret = -EBUSY;
				goto out;
			}
		}
		mod->waiter = current;
		ret = try_stop_module(mod, flags, &forced);
		if (ret)
			goto out;
		if (!forced && module_refcount(mod) != 0)
			wait_for_zero_refcount(mod);

		mutex_unlock(&module_mutex);
		if (mod->exit)
			mod->exit();
		blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
		async_synchronize_full();
		mutex_lock(&module_mutex);
		strlcpy(last_unloaded_module, mod->name, sizeof(last_unloaded_module));
		free_module(mod);
	}
out:
	mutex_unlock(&module_mutex);
out_stop:
	stop_machine_destroy();
	return ret;
}

}  // extern "C"
