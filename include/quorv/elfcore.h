// Records carried in the notes of ELF core files.
#pragma once

#include <quorv/elf.h>
#include <quorv/time.h>
#include <quorv/types.h>
#include <stddef.h>

// Note types of the "CORE" notes.
#define NT_PRSTATUS 1
#define NT_PRFPREG 2
#define NT_PRPSINFO 3
#define NT_TASKSTRUCT 4
#define NT_AUXV 6

// Sizes of the status and task-record notes as core readers expect them.
#define ELF_PRSTATUS_SIZE 144
#define ELF_TASKSTRUCT_SIZE 1220
#define ELF_PRARGSZ 80

extern "C" {
struct elf_note {
	Elf32_Word n_namesz;  // name length with its terminator
	Elf32_Word n_descsz;
	Elf32_Word n_type;
};
static_assert(sizeof(elf_note) == 12);

// Process information of a core file.
struct elf_prpsinfo {
	char pr_state;  // numeric process state
	char pr_sname;  // its letter
	char pr_zomb;
	char pr_nice;
	unsigned long pr_flag;
	u16 pr_uid, pr_gid;
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	char pr_fname[16];
	char pr_psargs[ELF_PRARGSZ];
};
static_assert(sizeof(elf_prpsinfo) == 124);
static_assert(offsetof(elf_prpsinfo, pr_flag) == 4 && offsetof(elf_prpsinfo, pr_pid) == 12 &&
	      offsetof(elf_prpsinfo, pr_fname) == 28 && offsetof(elf_prpsinfo, pr_psargs) == 44);

// The signal that caused a dump, as the status note carries it.
struct elf_siginfo {
	int si_signo;
	int si_code;
	int si_errno;
};

// General registers of a thread in a status note: the register-set view's general set.
#define ELF_NGREG 17

// Status of one thread of a core file.
struct elf_prstatus {
	elf_siginfo pr_info;
	short pr_cursig;
	unsigned long pr_sigpend;  // first word of the thread's private pending set
	unsigned long pr_sighold;  // first word of its blocked set
	s32 pr_pid, pr_ppid, pr_pgrp, pr_sid;
	timeval pr_utime, pr_stime, pr_cutime, pr_cstime;
	unsigned long pr_reg[ELF_NGREG];
	int pr_fpvalid;  // 1 when a floating-point note follows
};
static_assert(sizeof(elf_prstatus) == ELF_PRSTATUS_SIZE);
static_assert(offsetof(elf_prstatus, pr_cursig) == 12 && offsetof(elf_prstatus, pr_sigpend) == 16 &&
	      offsetof(elf_prstatus, pr_pid) == 24 && offsetof(elf_prstatus, pr_utime) == 40 &&
	      offsetof(elf_prstatus, pr_reg) == 72 && offsetof(elf_prstatus, pr_fpvalid) == 140);

struct file;
struct mm_struct;
struct pt_regs;
struct task_struct;
struct vm_area_struct;

// A note as it will be written: name, type and a kernel buffer of datasz bytes.
struct memelfnote {
	const char *name;
	int type;
	unsigned int datasz;
	void *data;
};

// The notes of one thread: notes[0] is its status note, the others its further register sets.
struct elf_thread_core_info {
	elf_thread_core_info *next;
	task_struct *task;
	elf_prstatus prstatus;
	memelfnote *notes;  // thread_notes entries; unused ones have no data
};

// Everything the note segment holds, the dumping thread's notes first.
struct elf_note_info {
	elf_thread_core_info *thread;
	memelfnote psinfo;
	memelfnote auxv;
	size_t size;  // bytes of all notes
	int thread_notes;  // note slots per thread
};

// The ELF format's core writer; 1 once the dump counts as performed, else 0.
int elf_core_dump(long signr, pt_regs *regs, file *file, unsigned long limit);
// Bytes of the mapping the dump filter bits (mm_flags) ask for.
unsigned long vma_dump_size(vm_area_struct *vma, unsigned long mm_flags);
// Bytes a note takes in the file: header, padded name, padded data.
int notesize(const memelfnote *en);
bool writenote(const memelfnote *en, file *file, loff_t *foffset);
// Zero bytes up to the next multiple of 4 of *foffset.
bool alignfile(file *file, loff_t *foffset);
void fill_prstatus(elf_prstatus *prstatus, task_struct *p, long signr);
int fill_psinfo(elf_prpsinfo *psinfo, task_struct *p, mm_struct *mm);
// Builds every note of the dump into info and the ELF header into elf; 0 when it could not.
int fill_note_info(Elf32_Ehdr *elf, int phdrs, elf_note_info *info, long signr, pt_regs *regs);
bool write_note_info(elf_note_info *info, file *file, loff_t *foffset);
void free_note_info(elf_note_info *info);
}
