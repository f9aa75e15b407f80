// The ELF format handler: loads 32-bit i386 executables, static or with a program
// interpreter, builds the initial stack with the arguments, environment and auxiliary vector,
// and starts the program. Also serves uselib.
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/vdso.h>
#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/elfcore.h>
#include <quorv/elf.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/namei.h>
#include <quorv/nsproxy.h>
#include <quorv/random.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>

// Random stack offset in pages below the stack top.
#define STACK_RND_MASK 0x7ff
// Replaces the calling task's program with an ELF image. load_elf_binary takes the header from
// bprm->buf, reads the program headers and opens the interpreter while failure can still be
// reported to the old program; flush_old_exec then discards that program. After it the stack, the
// segments, the interpreter and the initial stack tables are set up in that order, since the
// tables record addresses found by the earlier steps. elf_layout carries the segment bounds and
// load bias between them. load_elf_library is a separate, simpler path that maps one segment into
// the current program.
#define MMAP_PAGE_ZERO 0x0100000

namespace {
typedef u32 elf_addr_t;

inline unsigned long elf_pagestart(unsigned long v) { return v & ~(unsigned long)(ELF_MIN_ALIGN - 1); }
inline unsigned long elf_pageoffset(unsigned long v) { return v & (ELF_MIN_ALIGN - 1); }
// With an alignment of 0x1000, 0x0804a110 starts its page at 0x0804a000, has offset 0x110 and
// aligns up to 0x0804b000. An aligned value stays as it is.
inline unsigned long elf_pagealign(unsigned long v) { return (v + ELF_MIN_ALIGN - 1) & ~(unsigned long)(ELF_MIN_ALIGN - 1); }
// Error values returned as addresses are small negative numbers, which lie above TASK_SIZE when
// unsigned, so this one test catches both a failed mapping and an address outside user space.
inline bool bad_addr(unsigned long x) { return x >= TASK_SIZE; }
inline bool elf_check_arch(const elf32_hdr *h) { return h->e_machine == EM_386 || h->e_machine == EM_486; }
inline bool elf_check_magic(const elf32_hdr *h) { return memcmp(h->e_ident, ELFMAG, SELFMAG) == 0; }

int elf_prot(unsigned int p_flags)
{
	int prot = 0;
	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

// Zeroes the rest of the page holding elf_bss: the file data ends there, the bss begins.
int padzero(unsigned long elf_bss)
{
	// For elf_bss 0x0804a110 the offset is 0x110, so 0xef0 bytes up to 0x0804b000 are cleared. At
	// offset 0 there is no partial page, and nothing is touched.
	unsigned long nbyte = elf_pageoffset(elf_bss);
	if (nbyte) {
		nbyte = ELF_MIN_ALIGN - nbyte;
		if (clear_user((void __user *)elf_bss, nbyte))
			return -EFAULT;
	}
	return 0;
}

// Bytes from the page start of the first PT_LOAD to the memory end of the last; 0 when there
// is none or the span does not fit the address space.
unsigned long total_mapping_size(const elf32_phdr *cmds, int nr)
{
	int first = -1, last = -1;
	for (int i = 0; i < nr; i++) {
		if (cmds[i].p_type == PT_LOAD) {
			if (first < 0)
				first = i;
			last = i;
		}
	}
	if (first < 0)
		return 0;
	// The span runs from the first to the last PT_LOAD in table order, which relies on the headers
	// being sorted by ascending address, as ELF requires.
	unsigned long end = (unsigned long)cmds[last].p_vaddr + cmds[last].p_memsz;
	unsigned long start = elf_pagestart(cmds[first].p_vaddr);
	// The sum is 32 bits wide on this platform, so a huge p_memsz can wrap; an end below its own
	// start reveals that.
	if (end < cmds[last].p_vaddr || end < start)
		return 0;
	return end - start;
}

// Reads the program headers: the buffer, or an error pointer.
elf32_phdr *elf_read_phdrs(file *f, const elf32_hdr *eh)
{
	// Callers bound e_phnum before they call, which keeps this allocation small. On success the
	// caller owns the buffer and frees it with kfree.
	unsigned int size = eh->e_phnum * sizeof(elf32_phdr);
	elf32_phdr *ph = (elf32_phdr *)kmalloc(size, GFP_KERNEL);
	if (!ph)
		return static_cast<elf32_phdr *>(ERR_PTR(-ENOMEM));
	int r = kernel_read(f, eh->e_phoff, (char *)ph, size);
	if (r != (int)size) {
		kfree(ph);
		// A short read without an error code becomes -EIO, so the caller does not mistake a
		// truncated file for success.
		return static_cast<elf32_phdr *>(ERR_PTR(r < 0 ? r : -EIO));
	}
	return ph;
}

// Loads the program interpreter: its load address, or an error value.
unsigned long load_elf_interp(const elf32_hdr *interp_elf_ex, file *interpreter, unsigned long no_base)
{
	unsigned long load_addr = 0;
	bool load_addr_set = false;
	unsigned long last_bss = 0, elf_bss = 0;
	unsigned long error = (unsigned long)-EINVAL;
	int elf_type = MAP_PRIVATE | MAP_DENYWRITE | MAP_EXECPRIO;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		return error;
	if (!elf_check_arch(interp_elf_ex) || !interpreter->f_op || !interpreter->f_op->mmap)
		return error;
	if (interp_elf_ex->e_phentsize != sizeof(elf32_phdr))
		return error;
	if (interp_elf_ex->e_phnum < 1 || interp_elf_ex->e_phnum > ELF_MAX_INTERP_PHNUM)
		return error;

	elf32_phdr *elf_phdata = elf_read_phdrs(interpreter, interp_elf_ex);
	if (IS_ERR(elf_phdata))
		return (unsigned long)PTR_ERR(elf_phdata);

	// The whole span is needed up front so that the first mapping can reserve room for the later
	// segments.
	unsigned long total_size = total_mapping_size(elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size) {
		error = (unsigned long)-EINVAL;
		goto out;
	}

	for (int i = 0; i < interp_elf_ex->e_phnum; i++) {
		const elf32_phdr *eppnt = &elf_phdata[i];
		if (eppnt->p_type != PT_LOAD)
			continue;
		unsigned long vaddr = eppnt->p_vaddr;
		// Once the first segment is placed, the others must keep their distance from it, so they
		// are mapped at fixed addresses. A first ET_DYN segment is free to move.
		if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
			elf_type |= MAP_FIXED;
		else if (no_base && interp_elf_ex->e_type == ET_DYN)
			load_addr = -vaddr;

		unsigned long map_addr = elf_map(interpreter, load_addr + vaddr, eppnt, elf_prot(eppnt->p_flags),
						 elf_type, total_size);
		// Just the first elf_map call reserves the full span; the later ones map their own size
		// inside it.
		total_size = 0;
		error = map_addr;
		if (bad_addr(map_addr))
			goto out;
		if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
			// A library linked at 0 and mapped at 0xb7700000 gets load_addr 0xb7700000, and a
			// later segment at 0x1e000 then goes to 0xb771e000.
			load_addr = map_addr - elf_pagestart(vaddr);
			load_addr_set = true;
		}

		unsigned long k = load_addr + eppnt->p_vaddr;
		// The last comparison is written as a subtraction so that it cannot wrap, which holds
		// because p_memsz was first checked against TASK_SIZE.
		if (bad_addr(k) || eppnt->p_filesz > eppnt->p_memsz || eppnt->p_memsz > TASK_SIZE ||
		    TASK_SIZE - eppnt->p_memsz < k) {
			error = (unsigned long)-ENOMEM;
			goto out;
		}
		// elf_bss follows the highest end of file data and last_bss the highest end of memory; the
		// gap between them is what must read as zero.
		k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + eppnt->p_vaddr + eppnt->p_memsz;
		if (k > last_bss)
			last_bss = k;
	}

	if (last_bss > elf_bss) {
		// The rest of the last file page, then anonymous pages to the memory end.
		if (padzero(elf_bss)) {
			error = (unsigned long)-EFAULT;
			goto out;
		}
		// padzero has dealt with the partial page, so anonymous memory starts at the next page. If
		// the bss ended within that page, there is nothing left to map.
		elf_bss = elf_pagealign(elf_bss);
		if (last_bss > elf_bss) {
			down_write(&current->mm->mmap_sem);
			error = do_brk(elf_bss, last_bss - elf_bss);
			up_write(&current->mm->mmap_sem);
			if (bad_addr(error))
				goto out;
		}
	}
	// The loop left a mapped address or a do_brk result in error; success reports the load offset
	// instead.
	error = load_addr;
out:
	kfree(elf_phdata);
	return error;
}

// One word of the initial stack.
int elf_put(unsigned long v, elf_addr_t __user *p)
{
	elf_addr_t w = (elf_addr_t)v;
	return copy_to_user(p, &w, sizeof(w)) ? -EFAULT : 0;
}

// Writes the platform string, the random bytes, the argument and environment pointers and the
// auxiliary vector below the strings, and leaves the final stack pointer in bprm->p.
int create_elf_tables(quorv_binprm *bprm, const elf32_hdr *exec, unsigned long load_addr,
		      unsigned long interp_load_addr, unsigned long entry)
{
	mm_struct *mm = current->mm;
	unsigned long p = arch_align_stack(bprm->p);
	int argc = bprm->argc;
	int envc = bprm->envc;

	const char *k_platform = current->nsproxy->uts_ns->name.machine;
	unsigned long u_platform = 0;
	// The length counts the terminator: "i686" gives 5, so four bytes are copied and one is
	// cleared. An empty name gives 1, and no AT_PLATFORM entry is made.
	size_t plen = strnlen(k_platform, sizeof(current->nsproxy->uts_ns->name.machine) - 1) + 1;
	if (plen > 1) {
		p -= plen;
		u_platform = p;
		if (copy_to_user((void __user *)u_platform, k_platform, plen - 1) ||
		    clear_user((void __user *)(u_platform + plen - 1), 1))
			return -EFAULT;
	}

	unsigned char k_rand_bytes[16];
	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	p -= sizeof(k_rand_bytes);
	unsigned long u_rand_bytes = p;
	if (copy_to_user((void __user *)u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	// The vector is built in the mm first, where it stays as the kernel's own copy, and is copied
	// to the stack at the end.
	unsigned long *elf_info = mm->saved_auxv;
	int ei_index = 0;
	auto aux = [&](unsigned long id, unsigned long val) {
		elf_info[ei_index++] = id;
		elf_info[ei_index++] = val;
	};
	if (vdso_enabled && sysctl_at_vsyscall) {
		unsigned long base = (unsigned long)mm->context.vdso;
		aux(AT_SYSINFO, base + VDSO_KERNEL_VSYSCALL);
		aux(AT_SYSINFO_EHDR, base);
	}
	const cred *c = current->cred;
	aux(AT_HWCAP, boot_cpu_data.x86_capability[0]);
	aux(AT_PAGESZ, ELF_MIN_ALIGN);
	aux(AT_CLKTCK, 100);
	// The address of the program headers in memory: with load_addr 0x08048000 and e_phoff 52 this
	// is 0x08048034. It relies on the first segment covering the headers.
	aux(AT_PHDR, load_addr + exec->e_phoff);
	aux(AT_PHENT, sizeof(elf32_phdr));
	aux(AT_PHNUM, exec->e_phnum);
	aux(AT_BASE, interp_load_addr);
	aux(AT_FLAGS, 0);
	aux(AT_ENTRY, entry);
	aux(AT_UID, c->uid);
	aux(AT_EUID, c->euid);
	aux(AT_GID, c->gid);
	aux(AT_EGID, c->egid);
	aux(AT_SECURE, (unsigned long)cap_bprm_secureexec(bprm));
	aux(AT_RANDOM, u_rand_bytes);
	aux(AT_EXECFN, bprm->exec);
	if (u_platform)
		aux(AT_PLATFORM, u_platform);
	if (bprm->interp_flags & BINPRM_FLAGS_EXECFD)
		aux(AT_EXECFD, bprm->interp_data);
	// Clearing the rest supplies the terminating null pair; the step below then counts it, so that
	// it is copied out with the entries.
	memset(&elf_info[ei_index], 0, sizeof(mm->saved_auxv) - ei_index * sizeof(elf_info[0]));
	ei_index += 2;  // AT_NULL

	// Counts argc itself and both pointer lists with their null ends. One argument and two
	// environment strings need 2 + 3 + 1 = 6 words.
	unsigned long items = (unsigned long)(argc + 1) + (envc + 1) + 1;
	// The final pointer is rounded down to 16 bytes, so up to 15 bytes of padding can remain
	// between the vector and the random bytes.
	unsigned long sp = (u_rand_bytes - ei_index * sizeof(elf_addr_t) - items * sizeof(elf_addr_t)) & ~15UL;
	bprm->p = sp;
	// The new pointer can lie below the present stack area, which must reach down to it before the
	// writes.
	if (!find_extend_vma(mm, sp))
		return -EFAULT;

	elf_addr_t __user *usp = (elf_addr_t __user *)sp;
	if (elf_put(argc, usp++))
		return -EFAULT;
	elf_addr_t __user *argv = usp;
	// Must be computed before the loop below counts argc down.
	elf_addr_t __user *envp = argv + argc + 1;

	unsigned long s = mm->arg_end = mm->arg_start;
	while (argc-- > 0) {
		if (elf_put(s, argv++))
			return -EFAULT;
		// The length includes the terminator, so s lands on the next string. 0 means the string
		// could not be read, and a value above the limit means that no end was found.
		long len = strnlen_user((const char __user *)s, MAX_ARG_STRLEN);
		if (!len || len > MAX_ARG_STRLEN)
			return -EINVAL;
		s += len;
	}
	if (elf_put(0, argv))
		return -EFAULT;
	mm->arg_end = mm->env_start = s;
	while (envc-- > 0) {
		if (elf_put(s, envp++))
			return -EFAULT;
		long len = strnlen_user((const char __user *)s, MAX_ARG_STRLEN);
		if (!len || len > MAX_ARG_STRLEN)
			return -EINVAL;
		s += len;
	}
	if (elf_put(0, envp))
		return -EFAULT;
	mm->env_end = s;

	// envp now points at the null that ends the environment, so the vector starts one word further
	// on.
	if (copy_to_user(envp + 1, elf_info, ei_index * sizeof(elf_addr_t)))
		return -EFAULT;
	return 0;
}

unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;
	if ((current->flags & TASKF_RANDOMIZE) && !(current->personality & ADDR_NO_RANDOMIZE)) {
		// With 4 KiB pages the largest offset is 0x7ff000, just under 8 MiB. TASKF_RANDOMIZE must
		// be settled before this runs, which is why load_elf_binary sets it before the stack is
		// placed.
		random_variable = get_random_int() & STACK_RND_MASK;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

// The header checks every loadable program passes before anything else is read.
bool elf_header_ok(const elf32_hdr *eh, const file *f)
{
	if (!elf_check_magic(eh))
		return false;
	if (eh->e_type != ET_EXEC && eh->e_type != ET_DYN)
		return false;
	if (!elf_check_arch(eh))
		return false;
	if (!f->f_op || !f->f_op->mmap)
		return false;
	if (eh->e_phentsize != sizeof(elf32_phdr))
		return false;
	// The upper bound limits the size of the buffer that elf_read_phdrs allocates.
	return eh->e_phnum >= 1 && eh->e_phnum <= ELF_MAX_PHNUM;
}
}  // namespace

extern "C" {
unsigned long elf_map(file *filep, unsigned long addr, const elf32_phdr *eppnt, int prot, int type,
		      unsigned long total_size)
{
	// A mapping has to start on a page in memory and in the file, so both are moved back by the
	// same amount. A segment at 0x0804a010 with file offset 0x1010 and 0x100 bytes becomes address
	// 0x0804a000, offset 0x1000 and one page.
	unsigned long size = eppnt->p_filesz + elf_pageoffset(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - elf_pageoffset(eppnt->p_vaddr);
	addr = elf_pagestart(addr);
	size = elf_pagealign(size);
	// An aligned segment without file data has nothing to map here; its memory comes from the
	// later bss step.
	if (!size)
		return addr;

	unsigned long map_addr;
	down_write(&current->mm->mmap_sem);
	if (total_size) {
		total_size = elf_pagealign(total_size);
		// Mapping the whole span first makes the kernel find a gap large enough for all segments.
		// The part beyond this segment is then released, and the caller fills it with fixed
		// mappings.
		map_addr = do_mmap(filep, addr, total_size, prot, type, off);
		if (!bad_addr(map_addr) && total_size > size)
			do_munmap(current->mm, map_addr + size, total_size - size);
	} else {
		map_addr = do_mmap(filep, addr, size, prot, type, off);
	}
	up_write(&current->mm->mmap_sem);
	return map_addr;
}

int set_brk(unsigned long start, unsigned long end)
{
	// From 0x0804a110 to 0x0804c200 this maps 0x0804b000 to 0x0804d000, two pages. The partial
	// first page belongs to the file mapping and is cleared by the caller.
	start = elf_pagealign(start);
	end = elf_pagealign(end);
	if (end > start) {
		down_write(&current->mm->mmap_sem);
		unsigned long addr = do_brk(start, end - start);
		up_write(&current->mm->mmap_sem);
		if (bad_addr(addr))
			return (int)addr;
	}
	// Set even when no page was needed. elf_map_segments can call this several times, and the last
	// call, for the highest segment, decides where the heap begins.
	current->mm->start_brk = current->mm->brk = end;
	return 0;
}

// The program's interpreter (PT_INTERP): its name, its open file and its header, read into
// bprm->buf. No PT_INTERP leaves *name null. On failure nothing stays held.
static int elf_open_interpreter(quorv_binprm *bprm, const elf32_hdr *elf_ex, const elf32_phdr *phdata,
				char **name, file **interpreter, elf32_hdr *interp_ex)
{
	*name = nullptr;
	*interpreter = nullptr;
	for (int i = 0; i < elf_ex->e_phnum; i++) {
		const elf32_phdr *ppnt = &phdata[i];
		if (ppnt->p_type != PT_INTERP)
			continue;
		// The stored name includes its terminator, so two bytes is the shortest useful one.
		if (ppnt->p_filesz > ELF_MAX_INTERP_NAME || ppnt->p_filesz < 2)
			return -ENOEXEC;
		char *interp_name = (char *)kmalloc(ppnt->p_filesz, GFP_KERNEL);
		if (!interp_name)
			return -ENOMEM;
		int retval = kernel_read(bprm->file, ppnt->p_offset, interp_name, ppnt->p_filesz);
		if (retval != (int)ppnt->p_filesz) {
			if (retval >= 0)
				retval = -EIO;
			goto out_free_name;
		}
		retval = -ENOEXEC;
		// open_exec takes a C string, so the terminator must be inside the bytes just read.
		if (interp_name[ppnt->p_filesz - 1] != '\0')
			goto out_free_name;

		{
			file *f = open_exec(interp_name);
			retval = PTR_ERR(f);
			if (IS_ERR(f))
				goto out_free_name;
			// An unreadable interpreter makes the process undumpable.
			if (file_permission(f, MAY_READ) < 0)
				bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;

			// This overwrites the program's own header in bprm->buf; load_elf_binary has already
			// copied that into elf_ex.
			retval = kernel_read(f, 0, bprm->buf, BINPRM_BUF_SIZE);
			if (retval != BINPRM_BUF_SIZE) {
				if (retval >= 0)
					retval = -EIO;
				// open_exec barred writers from the file, so this has to be undone along with the
				// reference.
				allow_write_access(f);
				fput(f);
				goto out_free_name;
			}
			memcpy(interp_ex, bprm->buf, sizeof(*interp_ex));
			*name = interp_name;
			*interpreter = f;
			// The first PT_INTERP settles the matter. The caller now owns the name and the file,
			// and must allow writing again before it drops the file.
			return 0;
		}
out_free_name:
		kfree(interp_name);
		return retval;
	}
	return 0;
}

// What the program asks of its stack (PT_GNU_STACK); none leaves the default.
static int elf_stack_flags(const elf32_hdr *elf_ex, const elf32_phdr *phdata)
{
	for (int i = 0; i < elf_ex->e_phnum; i++)
		if (phdata[i].p_type == PT_GNU_STACK)
			return (phdata[i].p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;
	return EXSTACK_DEFAULT;
}

// Where the loaded segments lie: as the headers give them until elf_map_segments adds the
// load bias.
struct elf_layout {
	unsigned long elf_bss = 0, elf_brk = 0;
	// start_code begins at the highest value so that the first segment lowers it; the other bounds
	// begin at 0 and are raised.
	unsigned long start_code = ~0UL, end_code = 0, start_data = 0, end_data = 0;
	unsigned long load_addr = 0, load_bias = 0;
};

// Maps every PT_LOAD segment, clears the bss tail of each earlier one, and sets up the heap
// after the last. A failure after the first mapping kills the task (the old program is gone).
static int elf_map_segments(quorv_binprm *bprm, elf32_hdr *elf_ex, const elf32_phdr *phdata, elf_layout *l)
{
	bool load_addr_set = false;
	int retval;
	for (int i = 0; i < elf_ex->e_phnum; i++) {
		const elf32_phdr *ppnt = &phdata[i];
		if (ppnt->p_type != PT_LOAD)
			continue;

		// This runs when the next PT_LOAD appears, so the bss of the last segment is left for the
		// code after the loop.
		if (l->elf_brk > l->elf_bss) {
			// The bss of an earlier segment, below this one.
			retval = set_brk(l->elf_bss + l->load_bias, l->elf_brk + l->load_bias);
			if (retval) {
				send_sig(SIGKILL, current, 0);
				return retval;
			}
			unsigned long nbyte = elf_pageoffset(l->elf_bss);
			if (nbyte) {
				nbyte = ELF_MIN_ALIGN - nbyte;
				// Clearing stops at the end of the segment's memory: with 0x100 bytes left in the
				// page but 0x20 bytes of bss, 0x20 are cleared.
				if (nbyte > l->elf_brk - l->elf_bss)
					nbyte = l->elf_brk - l->elf_bss;
				(void)clear_user((void __user *)(l->elf_bss + l->load_bias), nbyte);
			}
		}

		int elf_flags = MAP_PRIVATE | MAP_DENYWRITE | MAP_EXECUTABLE | MAP_EXECPRIO;
		unsigned long vaddr = ppnt->p_vaddr;
		if (elf_ex->e_type == ET_EXEC || load_addr_set)
			elf_flags |= MAP_FIXED;

		unsigned long error = elf_map(bprm->file, l->load_bias + vaddr, ppnt, elf_prot(ppnt->p_flags), elf_flags, 0);
		if (bad_addr(error)) {
			send_sig(SIGKILL, current, 0);
			return IS_ERR_VALUE(error) ? (int)error : -EINVAL;
		}
		if (!load_addr_set) {
			load_addr_set = true;
			// The address that file offset 0 would have in memory, which create_elf_tables needs
			// to locate the program headers.
			l->load_addr = ppnt->p_vaddr - ppnt->p_offset;
			if (elf_ex->e_type == ET_DYN) {
				// The kernel may place the first ET_DYN segment somewhere other than asked. The
				// difference becomes the bias, and later segments are fixed relative to it.
				l->load_bias += error - elf_pagestart(l->load_bias + vaddr);
				l->load_addr += l->load_bias;
			}
		}

		unsigned long k = ppnt->p_vaddr;
		if (k < l->start_code)
			l->start_code = k;
		if (l->start_data < k)
			l->start_data = k;
		// Tests the linked address, before the bias is added. As p_memsz is known to be at most
		// TASK_SIZE, the subtraction cannot wrap.
		if (bad_addr(k) || ppnt->p_filesz > ppnt->p_memsz || ppnt->p_memsz > TASK_SIZE ||
		    TASK_SIZE - ppnt->p_memsz < k) {
			send_sig(SIGKILL, current, 0);
			return -EINVAL;
		}
		k = ppnt->p_vaddr + ppnt->p_filesz;
		if (k > l->elf_bss)
			l->elf_bss = k;
		if ((ppnt->p_flags & PF_X) && l->end_code < k)
			l->end_code = k;
		if (l->end_data < k)
			l->end_data = k;
		k = ppnt->p_vaddr + ppnt->p_memsz;
		if (k > l->elf_brk)
			l->elf_brk = k;
	}

	// The entry is changed in the caller's header copy, which later supplies both AT_ENTRY and the
	// start address of a static program.
	elf_ex->e_entry += l->load_bias;
	l->elf_bss += l->load_bias;
	l->elf_brk += l->load_bias;
	l->start_code += l->load_bias;
	l->end_code += l->load_bias;
	l->start_data += l->load_bias;
	l->end_data += l->load_bias;

	retval = set_brk(l->elf_bss, l->elf_brk);
	if (retval) {
		send_sig(SIGKILL, current, 0);
		return retval;
	}
	// Without a bss the step is skipped, because the last page may be read-only, and clearing it
	// would fail on a valid program.
	if (l->elf_bss != l->elf_brk && padzero(l->elf_bss)) {
		send_sig(SIGSEGV, current, 0);
		return -EFAULT;
	}
	return 0;
}

int load_elf_binary(quorv_binprm *bprm, pt_regs *regs)
{
	elf32_hdr elf_ex;
	elf32_hdr interp_elf_ex;
	// A private copy is needed, as opening the interpreter reuses the buffer.
	memcpy(&elf_ex, bprm->buf, sizeof(elf_ex));
	if (!elf_header_ok(&elf_ex, bprm->file))
		return -ENOEXEC;

	elf32_phdr *elf_phdata = elf_read_phdrs(bprm->file, &elf_ex);
	if (IS_ERR(elf_phdata))
		return PTR_ERR(elf_phdata);

	char *elf_interpreter;
	file *interpreter;
	elf_layout layout;
	unsigned long elf_entry, interp_load_addr = 0;
	mm_struct *mm;
	int executable_stack = elf_stack_flags(&elf_ex, elf_phdata);

	int retval = elf_open_interpreter(bprm, &elf_ex, elf_phdata, &elf_interpreter, &interpreter, &interp_elf_ex);
	// A failed open has released its own name and file, so just the headers remain to be freed.
	if (retval)
		goto out_free_ph;

	if (elf_interpreter) {
		retval = -ELIBBAD;
		if (!elf_check_magic(&interp_elf_ex) || !elf_check_arch(&interp_elf_ex))
			goto out_free_dentry;
	}

	// The last point where an error can return to the calling program, so the checks on the
	// headers and the interpreter come before it.
	retval = flush_old_exec(bprm);
	if (retval)
		goto out_free_dentry;

	// The old program is gone: from here every failure ends the task.
	mm = current->mm;
	current->flags &= ~TASKF_NO_EXEC_YET;
	mm->def_flags = 0;
	// Unless the program asks for a non-executable stack, readable mappings also become
	// executable. This has to be set before the segments are mapped.
	if (executable_stack != EXSTACK_DISABLE_X)
		current->personality |= READ_IMPLIES_EXEC;
	if (!(current->personality & ADDR_NO_RANDOMIZE) && get_exec_env()->_randomize_va_space)
		current->flags |= TASKF_RANDOMIZE;

	setup_new_exec(bprm);
	mm->free_area_cache = mm->mmap_base;
	mm->cached_hole_size = 0;

	retval = setup_arg_pages(bprm, randomize_stack_top(TASK_SIZE), executable_stack);
	if (retval < 0) {
		send_sig(SIGKILL, current, 0);
		goto out_free_dentry;
	}
	// A first value, while the strings are in place; it is set again once the tables have moved
	// the pointer down.
	mm->start_stack = bprm->p;

	retval = elf_map_segments(bprm, &elf_ex, elf_phdata, &layout);
	if (retval)
		goto out_free_dentry;

	if (elf_interpreter) {
		// The bias acts as a yes or no here: when the program itself was relocated, the
		// interpreter's address is left to the kernel as well.
		elf_entry = load_elf_interp(&interp_elf_ex, interpreter, layout.load_bias);
		if (!bad_addr(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += interp_elf_ex.e_entry;
		}
		// Covers both a failed load and a valid base whose sum with e_entry falls outside user
		// space.
		if (bad_addr(elf_entry)) {
			force_sig(SIGSEGV, current);
			retval = IS_ERR_VALUE(elf_entry) ? (int)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		// The interpreter is mapped and its file no longer needed. Later failures leave through
		// out_free_ph, which does not touch the file or the name.
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(elf_interpreter);
		elf_interpreter = nullptr;
	} else {
		elf_entry = elf_ex.e_entry;
		if (bad_addr(elf_entry)) {
			force_sig(SIGSEGV, current);
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	set_binfmt(&elf_format);
	// Must come before create_elf_tables, which publishes the vdso address found in mm->context.
	retval = arch_setup_additional_pages(bprm, executable_stack);
	if (retval < 0) {
		send_sig(SIGKILL, current, 0);
		goto out_free_ph;
	}
	// The new credentials go in before the tables are built, since the AT_UID to AT_EGID entries
	// are read from current->cred.
	install_exec_creds(bprm);
	current->flags &= ~TASKF_NO_EXEC_YET;

	// The vector names the program's entry; only the thread starts in the interpreter.
	retval = create_elf_tables(bprm, &elf_ex, layout.load_addr, interp_load_addr, elf_ex.e_entry);
	if (retval < 0) {
		send_sig(SIGKILL, current, 0);
		goto out_free_ph;
	}
	mm->end_code = layout.end_code;
	mm->start_code = layout.start_code;
	mm->start_data = layout.start_data;
	mm->end_data = layout.end_data;
	mm->start_stack = bprm->p;

	// Moves the heap start that set_brk chose, so it must follow the segment mapping; a setting of
	// 1 randomizes the stack but leaves the heap where it is.
	if ((current->flags & TASKF_RANDOMIZE) && get_exec_env()->_randomize_va_space > 1)
		mm->brk = mm->start_brk = arch_randomize_brk(mm);

	if (current->personality & MMAP_PAGE_ZERO) {
		// Programs that expect page zero to be readable.
		down_write(&mm->mmap_sem);
		(void)do_mmap(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE, 0);
		up_write(&mm->mmap_sem);
	}

	// The new program must not see register values left by the old one.
	regs->bx = regs->cx = regs->dx = regs->si = regs->di = regs->bp = regs->ax = 0;
	start_thread(regs, elf_entry, bprm->p);
	retval = 0;
	// Success leaves by the same path, because the header buffer is temporary in either case.
	goto out_free_ph;

out_free_dentry:
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
	kfree(elf_interpreter);
out_free_ph:
	kfree(elf_phdata);
	return retval;
}

// Maps into the running program and replaces nothing, so failures are plain return values and no
// signal is sent. It accepts ET_EXEC files with one or two program headers, exactly one of them
// PT_LOAD.
int load_elf_library(file *f)
{
	elf32_hdr elf_ex;
	int retval = kernel_read(f, 0, (char *)&elf_ex, sizeof(elf_ex));
	if (retval != (int)sizeof(elf_ex))
		return -ENOEXEC;
	if (!elf_check_magic(&elf_ex) || elf_ex.e_type != ET_EXEC || elf_ex.e_phnum > 2 ||
	    !elf_check_arch(&elf_ex) || !f->f_op || !f->f_op->mmap)
		return -ENOEXEC;
	if (elf_ex.e_phentsize != sizeof(elf32_phdr) || elf_ex.e_phnum < 1)
		return -ENOEXEC;

	unsigned int size = elf_ex.e_phnum * sizeof(elf32_phdr);
	elf32_phdr *elf_phdata = (elf32_phdr *)kmalloc(size, GFP_KERNEL);
	if (!elf_phdata)
		return -ENOMEM;
	const elf32_phdr *eppnt = elf_phdata;
	int loads = 0;
	retval = -ENOEXEC;
	if (kernel_read(f, elf_ex.e_phoff, (char *)elf_phdata, size) != (int)size)
		goto out;
	for (int i = 0; i < elf_ex.e_phnum; i++) {
		if (elf_phdata[i].p_type == PT_LOAD) {
			loads++;
			// With exactly one match required below, this pointer ends up at the sole loadable
			// segment.
			eppnt = &elf_phdata[i];
		}
	}
	if (loads != 1)
		goto out;
	{
		unsigned long start = elf_pagestart(eppnt->p_vaddr);
		if (eppnt->p_filesz > eppnt->p_memsz || bad_addr(eppnt->p_vaddr) ||
		    eppnt->p_memsz > TASK_SIZE - eppnt->p_vaddr) {
			retval = -EINVAL;
			goto out;
		}
		down_write(&current->mm->mmap_sem);
		unsigned long error = do_mmap(f, start, eppnt->p_filesz + elf_pageoffset(eppnt->p_vaddr),
					      PROT_READ | PROT_WRITE | PROT_EXEC,
					      MAP_FIXED | MAP_PRIVATE | MAP_DENYWRITE,
					      eppnt->p_offset - elf_pageoffset(eppnt->p_vaddr));
		up_write(&current->mm->mmap_sem);
		// The library is linked for a fixed address and is not relocated, so a mapping elsewhere
		// is of no use; an error value also differs from start.
		if (error != start) {
			retval = (int)error;
			goto out;
		}
		unsigned long elf_bss = eppnt->p_vaddr + eppnt->p_filesz;
		if (padzero(elf_bss)) {
			retval = -EFAULT;
			goto out;
		}
		// If file data ends at 0x60001100 and memory at 0x60003400, padzero clears up to
		// 0x60002000 and do_brk adds 0x1400 bytes from there.
		unsigned long len = elf_pagealign(eppnt->p_filesz + eppnt->p_vaddr);
		unsigned long bss = eppnt->p_memsz + eppnt->p_vaddr;
		if (bss > len) {
			down_write(&current->mm->mmap_sem);
			do_brk(len, bss - len);
			up_write(&current->mm->mmap_sem);
		}
		retval = 0;
	}
out:
	kfree(elf_phdata);
	return retval;
}

// The table through which exec, uselib and core dumping reach this handler. It is linked into the
// kernel's list of formats, so it has to outlive its registration.
quorv_binfmt elf_format = {
	.lh = {nullptr, nullptr},
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = load_elf_library,
	.core_dump = elf_core_dump,
	.min_coredump = ELF_MIN_ALIGN,
	.hasvdso = 1,
};

int init_elf_binfmt(void) { return register_binfmt(&elf_format); }

void exit_elf_binfmt(void) { unregister_binfmt(&elf_format); }
}

// Scripts are offered before ELF: both built-in handlers are registered here, in that order.
core_initcall(init_script_binfmt);
// Initcalls of one level run in the order they are linked, so swapping these two lines would swap
// the registrations.
core_initcall(init_elf_binfmt);
