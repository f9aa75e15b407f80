// The ELF format's core writer: header, one note segment with every thread's status and
// register sets, one loadable segment per mapping, then the memory itself.
#include <asm/ptrace_arch.h>
#include <asm/vdso.h>
#include <quorv/binfmts.h>
#include <quorv/bug.h>
#include <quorv/coredump.h>
#include <quorv/cred.h>
#include <quorv/elf.h>
#include <quorv/elfcore.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/highuid.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/pid.h>
#include <quorv/posix-timers.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/regset.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {
// Writes an ELF core of the current process to a file in one forward pass. elf_core_dump first has
// fill_note_info collect the notes in memory, because their total size must be known before the
// program headers can be written. It then writes the ELF header, the program headers, the notes,
// padding up to a page boundary, and the memory. foffset follows the real file position through
// the notes, while offset is the planned position that goes into the headers, so what is written
// has to match what was planned. free_note_info releases the collected notes on success and
// failure alike.
constexpr unsigned round4(unsigned n) { return (n + 3) & ~3U; }

pid_t vnr(task_struct *p, pid_type type) { return __task_pid_nr_ns(p, type, nullptr); }

void fill_elf_header(Elf32_Ehdr *elf, int segs, u16 machine, u32 flags, u8 osabi)
{
	memset(elf, 0, sizeof(*elf));
	memcpy(elf->e_ident, ELFMAG, SELFMAG);
	elf->e_ident[4] = 1;  // 32-bit
	elf->e_ident[5] = 1;  // little-endian
	elf->e_ident[6] = 1;  // current version
	elf->e_ident[7] = osabi;
	elf->e_type = ET_CORE;
	elf->e_machine = machine;
	elf->e_version = 1;
	elf->e_phoff = sizeof(Elf32_Ehdr);
	elf->e_flags = flags;
	elf->e_ehsize = sizeof(Elf32_Ehdr);
	elf->e_phentsize = sizeof(elf32_phdr);
	elf->e_phnum = segs;
}

void fill_note(memelfnote *note, const char *name, int type, unsigned int sz, void *data)
{
	note->name = name;
	note->type = type;
	note->datasz = sz;
	note->data = data;
}

// The status note and register-set notes of one thread; the size they take.
size_t fill_thread_core_info(elf_thread_core_info *t, const user_regset_view *view, long signr)
{
	// Fills everything but the registers; the get call below adds those from the first set.
	fill_prstatus(&t->prstatus, t->task, signr);
	const user_regset *gen = &view->regsets[0];
	gen->get(t->task, gen, 0, sizeof(t->prstatus.pr_reg), t->prstatus.pr_reg, nullptr);
	fill_note(&t->notes[0], "CORE", NT_PRSTATUS, sizeof(t->prstatus), &t->prstatus);
	size_t size = notesize(&t->notes[0]);

	for (unsigned i = 1; i < view->n; i++) {
		const user_regset *rs = &view->regsets[i];
		// A set without a note type, or one the thread is not using, leaves its zeroed slot with
		// null data, which write_note_info passes over.
		if (!rs->core_note_type || (rs->active && rs->active(t->task, rs) <= 0))
			continue;
		unsigned int sz = rs->n * rs->size;
		void *data = kmalloc(sz, GFP_KERNEL);
		// Zero can only mean failure here, since the status note alone already gives size a
		// positive value.
		if (!data)
			return 0;
		if (rs->get(t->task, rs, 0, sz, data, nullptr)) {
			kfree(data);
			continue;
		}
		if (rs->core_note_type == NT_PRFPREG) {
			fill_note(&t->notes[i], "CORE", NT_PRFPREG, sz, data);
			// Setting this after note 0 was built still works, because the note holds a pointer to
			// prstatus and not a copy.
			t->prstatus.pr_fpvalid = 1;
		} else {
			fill_note(&t->notes[i], "QUORV", rs->core_note_type, sz, data);
		}
		size += notesize(&t->notes[i]);
	}
	return size;
}

// One page of memory, through a temporary mapping since it may lie in high memory.
bool dump_page(file *file, page *pg)
{
	void *kaddr = kmap(pg);
	bool ok = dump_write(file, kaddr, PAGE_SIZE);
	// Unmapped whether or not the write succeeded, so a failed dump leaves no mapping behind.
	kunmap(pg);
	return ok;
}

// The gate area is not linked into the mapping list, so it is handed out after the last mapping
// and ends the walk. With no gate, the null returned after the last mapping ends it instead.
vm_area_struct *next_dump_vma(vm_area_struct *vma, vm_area_struct *gate)
{
	if (vma == gate)
		return nullptr;
	return vma->vm_next ? vma->vm_next : gate;
}
}  // namespace

extern "C" {

bool dump_write(file *file, const void *addr, int nr)
{
	// A short write counts as failure. The buffer is a kernel address cast to a user one, so the
	// caller must have raised addr_limit first.
	return file->f_op->write(file, (const char __user *)addr, nr, &file->f_pos) == nr;
}

bool dump_seek(file *file, loff_t off)
{
	// Seeking forward leaves a gap in the file without writing it. Outputs that cannot seek get
	// real zeros below, so later data lands at the same offset either way.
	if (file->f_op->llseek && file->f_op->llseek != no_llseek)
		return file->f_op->llseek(file, off, SEEK_CUR) >= 0;
	unsigned long zeros = get_zeroed_page(GFP_KERNEL);
	if (!zeros)
		return false;
	bool ok = true;
	while (off > 0) {
		// With 4096-byte pages, an offset of 5000 goes out as 4096 and then 904 bytes; an offset
		// of zero writes nothing.
		int n = off > (loff_t)PAGE_SIZE ? (int)PAGE_SIZE : (int)off;
		if (!dump_write(file, (void *)zeros, n)) {
			ok = false;
			break;
		}
		off -= n;
	}
	free_page(zeros);
	return ok;
}

bool alignfile(file *file, loff_t *foffset)
{
	static const char buf[4] = {};
	// Position 101 rounds up to 104 and gets 3 zero bytes; position 104 gets none.
	unsigned pad = round4((unsigned)*foffset) - (unsigned)*foffset;
	if (pad && !dump_write(file, buf, pad))
		return false;
	*foffset += pad;
	return true;
}

bool writenote(const memelfnote *en, file *file, loff_t *foffset)
{
	// The sizes in the header leave out padding, though the name and the data are both padded to 4
	// bytes. The bytes written must add up to what notesize reported, or the segment would not
	// match its program header.
	elf_note n;
	n.n_namesz = strlen(en->name) + 1;
	n.n_descsz = en->datasz;
	n.n_type = en->type;
	if (!dump_write(file, &n, sizeof(n)))
		return false;
	*foffset += sizeof(n);
	if (!dump_write(file, en->name, n.n_namesz))
		return false;
	*foffset += n.n_namesz;
	if (!alignfile(file, foffset))
		return false;
	if (!dump_write(file, en->data, en->datasz))
		return false;
	*foffset += en->datasz;
	return alignfile(file, foffset);
}

void fill_prstatus(elf_prstatus *prstatus, task_struct *p, long signr)
{
	prstatus->pr_info.si_signo = prstatus->pr_cursig = signr;
	prstatus->pr_sigpend = p->pending.signal.sig[0];
	prstatus->pr_sighold = p->blocked.sig[0];
	// The parent can change while it is being read; the RCU read section keeps the task it points
	// to from being freed meanwhile.
	rcu_read_lock();
	prstatus->pr_ppid = vnr(p->real_parent, PIDTYPE_PID);
	rcu_read_unlock();
	prstatus->pr_pid = vnr(p, PIDTYPE_PID);
	prstatus->pr_pgrp = vnr(p, PIDTYPE_PGID);
	prstatus->pr_sid = vnr(p, PIDTYPE_SID);
	if (thread_group_leader(p)) {
		// The leader speaks for the whole group's time.
		task_cputime cputime;
		thread_group_cputime(p, &cputime);
		jiffies_to_timeval(cputime.utime, &prstatus->pr_utime);
		jiffies_to_timeval(cputime.stime, &prstatus->pr_stime);
	} else {
		jiffies_to_timeval(p->utime, &prstatus->pr_utime);
		jiffies_to_timeval(p->stime, &prstatus->pr_stime);
	}
	jiffies_to_timeval(p->signal->cutime, &prstatus->pr_cutime);
	jiffies_to_timeval(p->signal->cstime, &prstatus->pr_cstime);
}

int fill_psinfo(elf_prpsinfo *psinfo, task_struct *p, mm_struct *mm)
{
	memset(psinfo, 0, sizeof(*psinfo));
	// An argument area that is empty or reversed gives length 0, and a long one is cut to leave
	// room for the terminator.
	unsigned long len = mm->arg_end > mm->arg_start ? mm->arg_end - mm->arg_start : 0;
	if (len >= ELF_PRARGSZ)
		len = ELF_PRARGSZ - 1;
	if (copy_from_user(psinfo->pr_psargs, (const void __user *)mm->arg_start, len))
		return -EFAULT;
	// Arguments are separated by NULs in memory, so the six bytes of "ls", NUL, "-l", NUL become
	// "ls -l " with a trailing space.
	for (unsigned long i = 0; i < len; i++) {
		if (!psinfo->pr_psargs[i])
			psinfo->pr_psargs[i] = ' ';
	}
	psinfo->pr_psargs[len] = 0;

	rcu_read_lock();
	psinfo->pr_ppid = vnr(p->real_parent, PIDTYPE_PID);
	rcu_read_unlock();
	psinfo->pr_pid = vnr(p, PIDTYPE_PID);
	psinfo->pr_pgrp = vnr(p, PIDTYPE_PGID);
	psinfo->pr_sid = vnr(p, PIDTYPE_SID);

	long state = p->state;
	// Turns the lowest set state bit into an index: state 0 gives 0 and 'R', 1 gives 1 and 'S', 4
	// gives 3 and 'T'. An index above 5, as from state 32, has no letter and shows as '.'.
	int i = state ? (int)ffz(~(unsigned long)state) + 1 : 0;
	psinfo->pr_state = i;
	psinfo->pr_sname = i > 5 ? '.' : "RSDTZW"[i];
	psinfo->pr_zomb = psinfo->pr_sname == 'Z';
	psinfo->pr_nice = task_nice(p);
	psinfo->pr_flag = p->flags;
	rcu_read_lock();
	const cred *cr = p->real_cred;
	psinfo->pr_uid = high2lowuid(cr->uid);
	psinfo->pr_gid = high2lowgid(cr->gid);
	rcu_read_unlock();
	get_task_comm(psinfo->pr_fname, p);
	return 0;
}

// Copes with a partly filled info, as fill_note_info leaves it on failure. Slot 0 is skipped
// because its data lies inside the thread record, and the auxv note is not freed because it points
// into the mm.
void free_note_info(elf_note_info *info)
{
	elf_thread_core_info *t = info->thread;
	while (t) {
		elf_thread_core_info *next = t->next;
		WARN_ON(t->notes && t->notes[0].data && t->notes[0].data != &t->prstatus);
		if (t->notes) {
			for (int i = 1; i < info->thread_notes; i++)
				kfree(t->notes[i].data);
			kfree(t->notes);
		}
		kfree(t);
		t = next;
	}
	kfree(info->psinfo.data);
	info->thread = nullptr;
	info->psinfo.data = nullptr;
}

// Returns 1 on success and 0 on failure, leaving whatever was allocated for the caller to release
// with free_note_info. The pointers are cleared before the first possible failure so that this
// cleanup sees valid values.
int fill_note_info(Elf32_Ehdr *elf, int phdrs, elf_note_info *info, long signr, pt_regs *)
{
	task_struct *dump_task = current;
	const user_regset_view *view = task_user_regset_view(dump_task);
	info->thread = nullptr;
	info->size = 0;
	info->psinfo.data = nullptr;

	elf_prpsinfo *psinfo = (elf_prpsinfo *)kzalloc(sizeof(*psinfo), GFP_KERNEL);
	if (!psinfo)
		return 0;
	fill_note(&info->psinfo, "CORE", NT_PRPSINFO, sizeof(*psinfo), psinfo);

	info->thread_notes = 0;
	for (unsigned i = 0; i < view->n; i++)
		if (view->regsets[i].core_note_type)
			info->thread_notes++;
	// The status note must come from the general registers, the first set.
	if (info->thread_notes == 0 || view->regsets[0].core_note_type != NT_PRSTATUS) {
		WARN_ON(1);
		return 0;
	}
	// Slots are indexed like the view's sets so that each note keeps its set's place.
	info->thread_notes = view->n;

	fill_elf_header(elf, phdrs, view->e_machine, view->e_flags, view->ei_osabi);

	elf_thread_core_info **tail = &info->thread;
	for (core_thread *ct = &dump_task->mm->core_state->dumper; ct; ct = ct->next) {
		auto *t = (elf_thread_core_info *)kzalloc(sizeof(elf_thread_core_info), GFP_KERNEL);
		if (!t)
			return 0;
		t->task = ct->task;
		*tail = t;
		tail = &t->next;
		// The record is already linked at this point, so a failed allocation still leaves it
		// within reach of free_note_info.
		t->notes = (memelfnote *)kcalloc(info->thread_notes, sizeof(memelfnote), GFP_KERNEL);
		if (!t->notes)
			return 0;
	}
	for (elf_thread_core_info *t = info->thread; t; t = t->next) {
		size_t size = fill_thread_core_info(t, view, signr);
		if (!size)
			return 0;
		info->size += size;
	}

	fill_psinfo(psinfo, dump_task->group_leader, dump_task->mm);
	info->size += notesize(&info->psinfo);

	unsigned long *auxv = dump_task->mm->saved_auxv;
	unsigned int words = 0;
	// Entries are pairs of words and the closing AT_NULL pair is counted too: two entries before
	// it give 6 words. AT_VECTOR_SIZE bounds the scan if no terminator is found.
	do
		words += 2;
	while (words < AT_VECTOR_SIZE && auxv[words - 2] != AT_NULL);
	fill_note(&info->auxv, "CORE", NT_AUXV, words * sizeof(unsigned long), auxv);
	info->size += notesize(&info->auxv);
	return 1;
}

bool write_note_info(elf_note_info *info, file *file, loff_t *foffset)
{
	bool first = true;
	// The process-wide notes go out once, right after the first thread's status note and before
	// its other register sets.
	for (elf_thread_core_info *t = info->thread; t; t = t->next, first = false) {
		if (!writenote(&t->notes[0], file, foffset))
			return false;
		if (first && (!writenote(&info->psinfo, file, foffset) || !writenote(&info->auxv, file, foffset)))
			return false;
		for (int i = 1; i < info->thread_notes; i++)
			if (t->notes[i].data && !writenote(&t->notes[i], file, foffset))
				return false;
	}
	return true;
}

int elf_core_dump(long signr, pt_regs *regs, file *file, unsigned long limit)
{
	task_struct *tsk = current;
	mm_struct *mm = tsk->mm;
	vm_area_struct *gate = get_gate_vma(tsk);
	// One copy of the filter bits serves both walks over the mappings. If they were read again and
	// had changed, the sizes in the program headers could differ from the memory written later.
	unsigned long mm_flags = mm->flags;
	elf_note_info info = {};
	int has_dumped = 0;
	unsigned long size = 0;
	loff_t offset = 0, dataoff, foffset;
	unsigned long fs;

	auto *elf = (Elf32_Ehdr *)kmalloc(sizeof(Elf32_Ehdr), GFP_KERNEL);
	if (!elf)
		return 0;
	// One segment per mapping, one for the gate area, one for the notes.
	int segs = mm->map_count + (gate ? 1 : 0);
	if (!fill_note_info(elf, segs + 1, &info, signr, regs))
		goto cleanup;

	// From here on the result is 1, even if a write fails or the limit cuts the dump short.
	has_dumped = 1;
	tsk->flags |= TASKF_DUMPCORE;
	fs = current_thread_info()->addr_limit;
	// dump_write passes kernel buffers through the user-pointer write call, which needs the raised
	// limit. The old value is restored at end_coredump; the earlier failure path skips that label
	// because fs is not yet set.
	current_thread_info()->addr_limit = KERNEL_ADDR_LIMIT;

	size += sizeof(*elf);
	// The running size is raised and compared before the write, so a header or page that would
	// pass the limit is not written.
	if (size > limit || !dump_write(file, elf, sizeof(*elf)))
		goto end_coredump;
	offset += sizeof(*elf);
	offset += (segs + 1) * sizeof(elf32_phdr);
	// The notes start right behind the header table: with two mappings and no gate, at 52 + 3 * 32
	// = 148.
	foffset = offset;
	{
		elf32_phdr phdr = {};
		phdr.p_type = PT_NOTE;
		phdr.p_offset = offset;
		phdr.p_filesz = info.size;
		size += sizeof(phdr);
		if (size > limit || !dump_write(file, &phdr, sizeof(phdr)))
			goto end_coredump;
	}
	offset += info.size;
	// Memory starts on a page boundary. With 4096-byte pages, notes ending at 1148 put it at 4096,
	// and the seek after the notes covers the 2948 bytes between.
	dataoff = offset = (offset + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);

	for (vm_area_struct *vma = mm->mmap ? mm->mmap : gate; vma; vma = next_dump_vma(vma, gate)) {
		elf32_phdr phdr = {};
		phdr.p_type = PT_LOAD;
		phdr.p_offset = offset;
		phdr.p_vaddr = vma->vm_start;
		// May be less than p_memsz, even 0, when the filter leaves memory out; the segment still
		// records the address range. A mapping that dumps 8192 bytes at offset 4096 puts the next
		// one at 12288.
		phdr.p_filesz = vma_dump_size(vma, mm_flags);
		phdr.p_memsz = vma->vm_end - vma->vm_start;
		offset += phdr.p_filesz;
		phdr.p_flags = (vma->vm_flags & VM_READ) ? PF_R : 0;
		if (vma->vm_flags & VM_WRITE)
			phdr.p_flags |= PF_W;
		if (vma->vm_flags & VM_EXEC)
			phdr.p_flags |= PF_X;
		phdr.p_align = ELF_MIN_ALIGN;
		size += sizeof(phdr);
		if (size > limit || !dump_write(file, &phdr, sizeof(phdr)))
			goto end_coredump;
	}

	if (!write_note_info(&info, file, &foffset))
		goto end_coredump;
	if (!dump_seek(file, dataoff - foffset))
		goto end_coredump;

	// Must visit the mappings in the same order as the header walk, since the offsets were handed
	// out in that order.
	for (vm_area_struct *vma = mm->mmap ? mm->mmap : gate; vma; vma = next_dump_vma(vma, gate)) {
		unsigned long end = vma->vm_start + vma_dump_size(vma, mm_flags);
		for (unsigned long addr = vma->vm_start; addr < end; addr += PAGE_SIZE) {
			bool stop;
			if (page *pg = get_dump_page(addr)) {
				size += PAGE_SIZE;
				stop = size > limit || !dump_page(file, pg);
				put_page(pg);
			} else {
				// An address without a page still takes up a page of file space, which keeps the
				// following memory at its planned offset.
				stop = !dump_seek(file, PAGE_SIZE);
			}
			if (stop)
				goto end_coredump;
		}
	}

end_coredump:
	current_thread_info()->addr_limit = fs;
cleanup:
	free_note_info(&info);
	kfree(elf);
	return has_dumped;
}
}
