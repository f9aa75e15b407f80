// Records carried in the notes of ELF core files.
#pragma once

#include <quorv/elf.h>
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
}
