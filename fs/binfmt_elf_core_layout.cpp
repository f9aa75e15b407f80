// The sizes an ELF core is laid out by: how much of each mapping it holds (chosen by the dump
// filter bits of the address space) and what each note takes. Apart from the writer so that
// they can be checked on their own.
#include <quorv/coredump.h>
#include <quorv/dcache.h>
#include <quorv/elf.h>
#include <quorv/elfcore.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" {

unsigned long vma_dump_size(vm_area_struct *vma, unsigned long mm_flags)
{
	auto filter = [mm_flags](int bit) { return (mm_flags >> bit) & 1; };
	unsigned long whole = vma->vm_end - vma->vm_start;
	unsigned long flags = vma->vm_flags;

	if (flags & VM_ALWAYSDUMP)
		return whole;
	if (flags & VM_HUGETLB) {
		if ((flags & VM_SHARED) ? filter(MMF_DUMP_HUGETLB_SHARED) : filter(MMF_DUMP_HUGETLB_PRIVATE))
			return whole;
	}
	if (flags & (VM_IO | VM_RESERVED))
		return 0;
	if (flags & VM_SHARED) {
		// A shared mapping of a file nobody can open again is anonymous memory in all but name.
		inode *backing = vma->vm_file ? vma->vm_file->f_path.dentry->d_inode : nullptr;
		bool anonymous = !backing || backing->i_nlink == 0;
		return filter(anonymous ? MMF_DUMP_ANON_SHARED : MMF_DUMP_MAPPED_SHARED) ? whole : 0;
	}
	if (vma->anon_vma && filter(MMF_DUMP_ANON_PRIVATE))
		return whole;
	if (!vma->vm_file)
		return 0;
	if (filter(MMF_DUMP_MAPPED_PRIVATE))
		return whole;
	// The first page of a mapped ELF file lets a reader identify the objects of the process.
	if (filter(MMF_DUMP_ELF_HEADERS) && vma->vm_pgoff == 0 && (flags & VM_READ)) {
		u32 word;
		static_assert(SELFMAG == sizeof(word));
		if (copy_from_user(&word, (const void __user *)vma->vm_start, sizeof(word)) == 0 &&
		    __builtin_memcmp(&word, ELFMAG, SELFMAG) == 0)
			return PAGE_SIZE;
	}
	return 0;
}

int notesize(const memelfnote *en)
{
	auto round4 = [](unsigned n) { return (n + 3) & ~3U; };
	return sizeof(elf_note) + round4(strlen(en->name) + 1) + round4(en->datasz);
}
}
