// Program execution: the exec request handed from format handler to format handler, the
// handler record and registry, and the steps a handler takes once it commits to a file.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <stddef.h>

// The start of the file a handler sees.
#define BINPRM_BUF_SIZE 128
// Strings in each of argv and envp.
#define MAX_ARG_STRINGS 0x7fffffff
// One argument or environment string, terminator included.
#define MAX_ARG_STRLEN 0x20000
// Argument area allowed whatever the stack limit.
#define MAX_ARG_AREA_MIN 0x20000
// Stack reserve below the argument area after exec.
#define EXEC_STACK_RESERVE (20 * 4096)
// Handlers nested by interpreter scripts.
#define BINPRM_MAX_RECURSION 4

// `unsafe`: why a credential change at exec is not safe.
#define BINPRM_UNSAFE_SHARE 0x1
#define BINPRM_UNSAFE_PTRACE 0x2
#define BINPRM_UNSAFE_PTRACE_CAP 0x4

// `interp_flags`: the script was unreadable (not dumpable); AT_EXECFD carries `interp_data`.
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1
#define BINPRM_FLAGS_EXECFD 0x2

// Personality bits cleared by a set-id exec.
#define PER_CLEAR_ON_SETID 0x740000

extern "C" {
struct vm_area_struct;
struct mm_struct;
struct file;
struct cred;
struct pt_regs;
struct module;
struct task_struct;

// An exec request.
struct quorv_binprm {
	char buf[BINPRM_BUF_SIZE];  // start of the file, zero-filled before reading
	vm_area_struct *vma;  // the argument area of the new address space
	mm_struct *mm;  // the new address space until flush_old_exec takes it over
	unsigned long p;  // top of the copied strings (user address, copied downwards)
	unsigned int cred_prepared : 1;
	unsigned int cap_effective : 1;
	unsigned int recursion_depth;
	file *file;  // the executable, write access denied while held
	cred *cred;  // credentials being prepared; null once installed
	int unsafe;
	unsigned int per_clear;
	int argc, envc;
	const char *filename;  // the name the program was invoked by
	const char *interp;  // the file actually executed
	unsigned interp_flags;
	unsigned interp_data;
	unsigned long loader, exec;  // user addresses for the auxiliary vector
	unsigned long vma_pages;  // argument-area pages shown in the caller's total_vm
};

// A binary-format handler.
struct quorv_binfmt {
	list_head lh;
	module *module;
	int (*load_binary)(quorv_binprm *bprm, pt_regs *regs);
	int (*load_shlib)(file *file);
	int (*core_dump)(long signr, pt_regs *regs, file *file, unsigned long limit);
	unsigned long min_coredump;
	int hasvdso;
};

// The registry, read under binfmt_lock.
extern list_head formats;
extern rwlock_t binfmt_lock;
// The registry: insert non-zero puts the handler at the head.
int __register_binfmt(quorv_binfmt *fmt, int insert);
int register_binfmt(quorv_binfmt *fmt);
void unregister_binfmt(quorv_binfmt *fmt);

// The exec road; filename is a kernel string, argv and envp user arrays of user strings
// (kernel ones under the kernel address limit). 0 after the switch, else the old program stays.
int do_execve(const char *filename, const char __user *const __user *argv,
	      const char __user *const __user *envp, pt_regs *regs);
int search_binary_handler(quorv_binprm *bprm, pt_regs *regs);
int prepare_binprm(quorv_binprm *bprm);
// Reads count bytes at offset into kernel memory: bytes read or a negative error.
int kernel_read(file *file, unsigned long offset, char *addr, unsigned long count);
file *open_exec(const char *name);
int copy_strings(int argc, const char __user *const __user *argv, quorv_binprm *bprm);
int copy_strings_kernel(int argc, const char *const *argv, quorv_binprm *bprm);
int remove_arg_zero(quorv_binprm *bprm);

// For handlers, in this order.
int flush_old_exec(quorv_binprm *bprm);
void setup_new_exec(quorv_binprm *bprm);
// executable_stack: 0 default, 1 not executable, 2 executable.
int setup_arg_pages(quorv_binprm *bprm, unsigned long stack_top, int executable_stack);
void install_exec_creds(quorv_binprm *bprm);
void set_binfmt(quorv_binfmt *fmt);

#define EXSTACK_DEFAULT 0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X 2

// The 16-byte command name, under the task lock.
char *get_task_comm(char *buf, task_struct *tsk);

long sys_uselib(const char __user *library);

// The dump mode set-id programs get (set_dumpable, get_dumpable).
extern int suid_dumpable;

// The built-in handlers: scripts first, then ELF.
extern quorv_binfmt script_format;
extern quorv_binfmt elf_format;
int load_script(quorv_binprm *bprm, pt_regs *regs);
int init_script_binfmt(void);
void exit_script_binfmt(void);
int init_elf_binfmt(void);
void exit_elf_binfmt(void);
}
