// Arbitrary bytes as an executable file, loaded by the ELF format handler up to the point where
// the caller's program is given up: the header, the program headers, the interpreter's name,
// its file and its header. The input may name "/prog" (itself) or "/lib/ld.so" (a small valid
// interpreter) as its interpreter. The calling thread's group is exiting, so a file that passes
// every check stops at that point with -EAGAIN; nothing may be mapped before it, the caller's
// address space stays, and every file the handler opened is closed again.
// Seeds: corpus/elf_binary/static (a static executable with one loadable segment and a
//        non-executable stack) and corpus/elf_binary/interp (the same naming /lib/ld.so).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capable_host.h"
#include "exec_mm_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <asm/ptrace.h>
#include <quorv/binfmts.h>
#include <quorv/elf.h>
#include <quorv/err.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/radix-tree.h>
#include <quorv/ramfs.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>
#include <quorv/writeback.h>

namespace {

fs_struct fs;
cred world_cred;
task_struct other_thread;  // a thread of the caller's group that is on its way out

// ramfs files have no mmap operation, and the handler refuses files it could not map.
file_operations mappable;
int map_nothing(file *, vm_area_struct *) { return 0; }

void write_file(const char *name, const uint8_t *data, size_t size)
{
	file *f = filp_open(name, O_CREAT | O_WRONLY | O_TRUNC, 0755);
	if (IS_ERR(f))
		abort();
	loff_t pos = 0;
	if (vfs_write(f, (const char *)data, size, &pos) != (ssize_t)size)
		abort();
	// Closing a written file walks its pages by frame number, which the simulated RAM leaves
	// to the page allocator's own checks.
	unsigned long saved = max_mapnr;
	max_mapnr = 0;
	fput(f);
	max_mapnr = saved;
}

// A position-independent interpreter with one loadable segment.
void write_interpreter()
{
	uint8_t img[512] = {};
	auto *h = (elf32_hdr *)img;
	memcpy(h->e_ident, ELFMAG, SELFMAG);
	h->e_ident[4] = 1;
	h->e_type = ET_DYN;
	h->e_machine = EM_386;
	h->e_version = 1;
	h->e_phoff = sizeof(elf32_hdr);
	h->e_ehsize = sizeof(elf32_hdr);
	h->e_phentsize = sizeof(elf32_phdr);
	h->e_phnum = 1;
	*(elf32_phdr *)(img + sizeof(elf32_hdr)) = {PT_LOAD, 0, 0, 0, 512, 512, PF_R | PF_X, 4096};
	write_file("/lib/ld.so", img, sizeof(img));
}

void setup()
{
	host_reset();
	fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
	page_writeback_init();  // writing the files dirties pages, as after start-up
	radix_tree_init();
	vfs_world_up();
	mnt_init();
	init_task.ve_task_info.exec_env = &ve0;
	names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
	files_init(8192);
	if (init_ramfs_fs())
		abort();
	vfsmount *mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	if (IS_ERR(mnt))
		abort();
	fs.users = 1;
	rwlock_init(&fs.lock);
	fs.root = fs.pwd = {mnt, mnt->mnt_root};
	current->fs = &fs;
	world_cred = init_cred;
	current->cred = &world_cred;
	host_set_capable(true);
	int err = 0;
	current->files = dup_fd(&init_files, &err);
	if (!current->files)
		abort();
	current->signal->rlim[RLIMIT_STACK].rlim_cur = 8 << 20;
	if (sys_mkdir("/lib", 0755))
		abort();
	write_interpreter();
	// Exec stops at the point of no return: another thread of the group is exiting.
	list_add(&other_thread.thread_group, &current->thread_group);
	current->signal->flags |= SIGGRP_EXITING;
}

// One exec request as do_execve builds it before the handlers run: the file open, a fresh
// argument region, the file name and one argument copied.
int load(const uint8_t *data, size_t size)
{
	write_file("/prog", data, size);
	cred bcred = *current->cred;
	quorv_binprm bprm{};
	bprm.cred = &bcred;
	bprm.mm = mm_alloc();
	vm_area_struct vma{};
	vma.vm_mm = bprm.mm;
	vma.vm_end = TASK_SIZE;
	vma.vm_start = TASK_SIZE - PAGE_SIZE;
	vma.vm_flags = VM_GROWSDOWN | VM_READ | VM_WRITE;
	if (insert_vm_struct(bprm.mm, &vma))
		abort();
	bprm.vma = &vma;
	bprm.p = TASK_SIZE - sizeof(void *);
	file *f = open_exec("/prog");
	if (IS_ERR(f))
		abort();
	bprm.file = f;
	mappable = *f->f_op;
	mappable.mmap = map_nothing;
	f->f_op = &mappable;
	bprm.filename = bprm.interp = "/prog";
	const char *argv[] = {"prog"};
	if (prepare_binprm(&bprm) < 0 || copy_strings_kernel(1, &bprm.filename, &bprm) ||
	    (bprm.exec = bprm.p, bprm.argc = 1, copy_strings_kernel(1, argv, &bprm)))
		abort();

	mm_struct *old_mm = current->mm;
	pt_regs regs{};
	int r = load_elf_binary(&bprm, &regs);
	if (current->mm != old_mm || bprm.mm == nullptr || host_exec_mapping_calls() != 0)
		__builtin_trap();  // the caller's program was given up or touched
	allow_write_access(bprm.file);
	fput(bprm.file);
	host_exec_release(bprm.mm);
	kfree(bprm.mm);
	return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size > 65536)
		return 0;
	host_log_reset();  // the leftover warnings would otherwise pile up in the host log
	int r = load(data, size);
	if (r >= 0 || r < -MAX_ERRNO)
		__builtin_trap();  // only a refusal or the stop at the point of no return
	if (host_namei_live_files() != 0)
		__builtin_trap();  // the handler kept a file open
	return 0;
}
