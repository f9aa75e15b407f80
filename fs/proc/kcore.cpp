// /proc/kcore: the kernel's memory as an ELF core file, one loadable segment per registered
// range, for debuggers on the host.
#include <asm/pgtable.h>
#include <quorv/bootmem.h>
#include <quorv/capability.h>
#include <quorv/elf.h>
#include <quorv/elfcore.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/kcore.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/vmalloc.h>

#include "internal.h"

extern "C" {
LIST_HEAD(kclist_head);
DEFINE_RWLOCK(kclist_lock);
int kcore_need_update = 1;
proc_dir_entry *proc_root_kcore;
}

namespace {

constexpr size_t note_hdr_size = sizeof(elf_note) + 8;  // "CORE" and its terminator, padded
constexpr size_t notes_size =
	3 * note_hdr_size + ELF_PRSTATUS_SIZE + sizeof(elf_prpsinfo) + ELF_TASKSTRUCT_SIZE;

kcore_list kcore_vmalloc;
kcore_list kcore_modules;

// File offset of a kernel virtual address, past a header of hdr_size bytes.
u64 kc_offset(unsigned long addr, size_t hdr_size)
{
	return (u64)(addr - PAGE_OFFSET) + hdr_size;
}

// Header size and file size for the current ranges; the caller holds kclist_lock.
size_t get_kcore_size(int *nphdr, size_t *elf_buflen)
{
	size_t size = 0;
	*nphdr = 1;  // the note segment
	for (kcore_list *m : list_entries(&kclist_head, &kcore_list::list)) {
		u64 end = (u64)(m->addr - PAGE_OFFSET) + m->size;
		if (end > size)
			size = (size_t)end;
		(*nphdr)++;
	}
	*elf_buflen = sizeof(Elf32_Ehdr) + (size_t)(*nphdr + 2) * sizeof(elf32_phdr) + notes_size;
	*elf_buflen = (*elf_buflen + PAGE_SIZE - 1) & ~(size_t)(PAGE_SIZE - 1);
	return size + *elf_buflen;
}

// Writes one "CORE" note at buf; the address after it.
char *store_note(char *buf, unsigned int type, const void *data, size_t len)
{
	elf_note en = {5, (Elf32_Word)len, type};
	memcpy(buf, &en, sizeof(en));
	buf += sizeof(en);
	memcpy(buf, "CORE", 5);
	buf += 8;
	memcpy(buf, data, len);
	return buf + ((len + 3) & ~(size_t)3);
}

// Builds the whole header into the zeroed buffer buf of dataoff bytes; the caller holds
// kclist_lock.
void elf_kcore_store_hdr(char *buf, int nphdr, size_t dataoff)
{
	auto *elf = (Elf32_Ehdr *)buf;
	memcpy(elf->e_ident, ELFMAG, SELFMAG);
	elf->e_ident[4] = 1;  // 32-bit
	elf->e_ident[5] = 1;  // little-endian
	elf->e_ident[6] = 1;  // current version
	elf->e_type = ET_CORE;
	elf->e_machine = EM_386;
	elf->e_version = 1;
	elf->e_phoff = sizeof(Elf32_Ehdr);
	elf->e_ehsize = sizeof(Elf32_Ehdr);
	elf->e_phentsize = sizeof(elf32_phdr);
	elf->e_phnum = (Elf32_Half)nphdr;

	auto *phdr = (elf32_phdr *)(buf + sizeof(Elf32_Ehdr));
	phdr->p_type = PT_NOTE;
	phdr->p_offset = (Elf32_Off)(sizeof(Elf32_Ehdr) + (size_t)nphdr * sizeof(elf32_phdr));
	phdr->p_filesz = notes_size;
	char *notes = buf + phdr->p_offset;
	phdr++;
	for (kcore_list *m : list_entries(&kclist_head, &kcore_list::list)) {
		phdr->p_type = PT_LOAD;
		phdr->p_flags = PF_R | PF_W | PF_X;
		phdr->p_offset = (Elf32_Off)kc_offset(m->addr, dataoff);
		phdr->p_vaddr = m->addr;
		phdr->p_filesz = phdr->p_memsz = (Elf32_Word)m->size;
		phdr->p_align = PAGE_SIZE;
		phdr++;
	}

	// The status note is all zeros; the process information names the kernel and its
	// command line; the last note is the reader's own task record.
	static const char prstatus[ELF_PRSTATUS_SIZE] = {};
	notes = store_note(notes, NT_PRSTATUS, prstatus, sizeof(prstatus));
	elf_prpsinfo prpsinfo = {};
	prpsinfo.pr_sname = 'R';
	strlcpy(prpsinfo.pr_fname, "corekern", sizeof(prpsinfo.pr_fname));
	if (saved_command_line)
		strncpy(prpsinfo.pr_psargs, saved_command_line, ELF_PRARGSZ);
	notes = store_note(notes, NT_PRPSINFO, &prpsinfo, sizeof(prpsinfo));
	size_t tsk_len = sizeof(task_struct) < ELF_TASKSTRUCT_SIZE ? sizeof(task_struct) : ELF_TASKSTRUCT_SIZE;
	store_note(notes, NT_TASKSTRUCT, current, tsk_len);
}

// The range holding addr: its type and how many bytes of it follow addr; false when none.
bool kcore_find(unsigned long addr, int *type, size_t *left)
{
	bool found = false;
	read_lock(&kclist_lock);
	for (kcore_list *m : list_entries(&kclist_head, &kcore_list::list)) {
		if (addr >= m->addr && addr - m->addr < m->size) {
			*type = m->type;
			*left = m->size - (addr - m->addr);
			found = true;
			break;
		}
	}
	read_unlock(&kclist_lock);
	return found;
}

}  // namespace

extern "C" {

// Rebuilds the RAM range: the directly mapped memory.
int kcore_update_ram(void)
{
	auto *ent = (kcore_list *)kmalloc(sizeof(kcore_list), GFP_KERNEL);
	if (!ent)
		return -ENOMEM;
	ent->addr = PAGE_OFFSET;
	ent->size = max_low_pfn << PAGE_SHIFT;
	ent->type = KCORE_RAM;

	LIST_HEAD(garbage);
	write_lock(&kclist_lock);
	if (kcore_need_update) {
		list_head *pos, *tmp;
		list_for_each_safe(pos, tmp, &kclist_head) {
			kcore_list *m = list_entry(pos, kcore_list, list);
			if (m->type == KCORE_RAM || m->type == KCORE_VMEMMAP)
				list_move(&m->list, &garbage);
		}
		list_add_tail(&ent->list, &kclist_head);
		ent = nullptr;
	}
	kcore_need_update = 0;
	int nphdr;
	size_t hdr;
	proc_root_kcore->size = (loff_t)get_kcore_size(&nphdr, &hdr);
	write_unlock(&kclist_lock);

	kfree(ent);
	list_head *pos, *tmp;
	list_for_each_safe(pos, tmp, &garbage) {
		list_del(pos);
		kfree(list_entry(pos, kcore_list, list));
	}
	return 0;
}

int open_kcore(inode *inode, file *)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (kcore_need_update) {
		int err = kcore_update_ram();
		if (err)
			return err;
	}
	if (i_size_read(inode) != proc_root_kcore->size) {
		mutex_lock(&inode->i_mutex);
		i_size_write(inode, proc_root_kcore->size);
		mutex_unlock(&inode->i_mutex);
	}
	return 0;
}

ssize_t read_kcore(file *, char __user *buffer, size_t buflen, loff_t *fpos)
{
	int nphdr;
	size_t elf_buflen;
	read_lock(&kclist_lock);
	size_t size = get_kcore_size(&nphdr, &elf_buflen);
	read_unlock(&kclist_lock);
	if (buflen == 0 || *fpos < 0 || (u64)*fpos >= size)
		return 0;
	if (buflen > size - (size_t)*fpos)
		buflen = size - (size_t)*fpos;

	ssize_t acc = 0;
	if ((size_t)*fpos < elf_buflen) {
		char *elf_buf = (char *)kzalloc(elf_buflen, GFP_KERNEL);
		if (!elf_buf)
			return -ENOMEM;
		read_lock(&kclist_lock);
		// The ranges may have changed since the size was taken: rebuild against them only
		// when the header still fits.
		int now_phdr;
		size_t now_buflen;
		get_kcore_size(&now_phdr, &now_buflen);
		if (now_buflen == elf_buflen)
			elf_kcore_store_hdr(elf_buf, now_phdr, elf_buflen);
		read_unlock(&kclist_lock);
		size_t tsz = elf_buflen - (size_t)*fpos;
		if (buflen < tsz)
			tsz = buflen;
		if (copy_to_user(buffer, elf_buf + *fpos, tsz)) {
			kfree(elf_buf);
			return -EFAULT;
		}
		kfree(elf_buf);
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;
		if (buflen == 0)
			return acc;
	}

	unsigned long start = PAGE_OFFSET + (unsigned long)((size_t)*fpos - elf_buflen);
	size_t tsz = PAGE_SIZE - (start & ~PAGE_MASK);
	if (tsz > buflen)
		tsz = buflen;
	while (buflen) {
		int type;
		size_t left;
		if (!kcore_find(start, &type, &left)) {
			if (clear_user(buffer, tsz))
				return -EFAULT;
		} else if (type == KCORE_VMALLOC) {
			char *elf_buf = (char *)kzalloc(tsz, GFP_KERNEL);
			if (!elf_buf)
				return -ENOMEM;
			size_t n = tsz < left ? tsz : left;
			vread(elf_buf, (char *)start, n);
			if (copy_to_user(buffer, elf_buf, tsz)) {
				kfree(elf_buf);
				return -EFAULT;
			}
			kfree(elf_buf);
		} else {
			size_t n = tsz < left ? tsz : left;
			unsigned long missed = copy_to_user(buffer, (const void *)start, n);
			if (missed && clear_user(buffer + (n - missed), missed))
				return -EFAULT;
			if (n < tsz && clear_user(buffer + n, tsz - n))
				return -EFAULT;
		}
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;
		start += tsz;
		tsz = buflen > PAGE_SIZE ? PAGE_SIZE : buflen;
	}
	return acc;
}

static const file_operations proc_kcore_operations = {
	.owner = nullptr,
	.read = read_kcore,
	.open = open_kcore,
};

int __init proc_kcore_init(void)
{
	proc_root_kcore = proc_create("kcore", S_IRUSR, nullptr, &proc_kcore_operations);
	if (!proc_root_kcore)
		return 0;
	// Module code lives in the vmalloc area: both ranges are that area.
	unsigned long vsize = VMALLOC_END - VMALLOC_START;
	kclist_add(&kcore_vmalloc, (void *)VMALLOC_START, vsize, KCORE_VMALLOC);
	kclist_add(&kcore_modules, (void *)VMALLOC_START, vsize, KCORE_VMALLOC);
	kcore_update_ram();
	return 0;
}

void kclist_add(kcore_list *new_entry, void *addr, size_t size, int type)
{
	new_entry->addr = (unsigned long)addr;
	new_entry->size = size;
	new_entry->type = type;
	write_lock(&kclist_lock);
	list_add_tail(&new_entry->list, &kclist_head);
	write_unlock(&kclist_lock);
}
}

device_initcall(proc_kcore_init);
