// Exec up to the point of no return, on ramfs files: the argument copy and its limits, the
// format search, "#!" script lines, and the ELF header and program-header refusals that must
// leave the caller's program intact.
#include "capable_host.h"
#include "exec_mm_host.h"
#include "fake_machine.h"
#include "ramfs_world.h"

#include <string>
#include <vector>

#include <quorv/binfmts.h>
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/mm.h>
#include <quorv/radix-tree.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

namespace {

// A format that accepts everything and records the argument vector it was handed.
struct recorded {
	int calls = 0;
	std::vector<std::string> argv;
	std::string interp;
};
recorded rec;

int record_binary(quorv_binprm *bprm, pt_regs *)
{
	rec.calls++;
	rec.interp = bprm->interp;
	rec.argv.clear();
	unsigned long p = bprm->p;
	for (int i = 0; i < bprm->argc; i++) {
		std::string s = host_exec_string(bprm->mm, p);
		rec.argv.push_back(s);
		p += s.size() + 1;
	}
	return 0;
}

quorv_binfmt record_format = {.load_binary = record_binary};

// The world: ramfs root, the simulated RAM, a private descriptor table.
class ExecWorld : public RamfsWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
		static bool radix_ready = false;
		if (!radix_ready) {
			radix_tree_init();
			radix_ready = true;
		}
		ramfs_up(0);
		host_set_capable(true);
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
		saved_stack = current->signal->rlim[RLIMIT_STACK];
		current->signal->rlim[RLIMIT_STACK].rlim_cur = 8 << 20;
		rec = recorded{};
		ASSERT_EQ(sys_mkdir("/bin", 0755), 0);
		ASSERT_EQ(sys_mkdir("/lib", 0755), 0);
	}
	void TearDown() override
	{
		for (quorv_binfmt *f : registered)
			unregister_binfmt(f);
		current->signal->rlim[RLIMIT_STACK] = saved_stack;
		files_struct *f = current->files;
		current->files = saved_files;
		unsigned long saved = max_mapnr;
		max_mapnr = 0;
		put_files_struct(f);
		ramfs_down();
		max_mapnr = saved;
	}

	void add_format(quorv_binfmt *fmt)
	{
		ASSERT_EQ(register_binfmt(fmt), 0);
		registered.push_back(fmt);
	}

	void write_file(const char *name, const std::string &data, umode_t mode = 0755)
	{
		file *f = filp_open(name, O_CREAT | O_WRONLY | O_TRUNC, mode);
		ASSERT_FALSE(IS_ERR(f)) << name;
		loff_t pos = 0;
		ASSERT_EQ(vfs_write(f, data.data(), data.size(), &pos), (ssize_t)data.size());
		unsigned long saved = max_mapnr;
		max_mapnr = 0;
		fput(f);
		max_mapnr = saved;
	}

	std::vector<quorv_binfmt *> registered;
	files_struct *saved_files = nullptr;
	rlimit saved_stack{};
};

// A request as exec builds it before the handlers see it: the file open, a fresh argument
// region, the file name and then the arguments copied.
class ExecRequest : public ExecWorld {
protected:
	void SetUp() override
	{
		ExecWorld::SetUp();
		bprm = quorv_binprm{};
		bcred = *current->cred;
		bprm.cred = &bcred;
		bprm.mm = mm_alloc();
		vma = vm_area_struct{};
		vma.vm_mm = bprm.mm;
		vma.vm_end = TASK_SIZE;
		vma.vm_start = TASK_SIZE - PAGE_SIZE;
		vma.vm_flags = VM_GROWSDOWN | VM_READ | VM_WRITE;
		ASSERT_EQ(insert_vm_struct(bprm.mm, &vma), 0);
		bprm.vma = &vma;
		bprm.p = TASK_SIZE - sizeof(void *);
	}
	void TearDown() override
	{
		if (bprm.file) {
			allow_write_access(bprm.file);
			fput(bprm.file);
		}
		kfree(bprm.mm);
		ExecWorld::TearDown();
	}

	// Opens name and copies the name and args (argv[0] first) the way do_execve does.
	void start(const char *name, std::vector<const char *> args)
	{
		file *f = open_exec(name);
		ASSERT_FALSE(IS_ERR(f)) << PTR_ERR(f);
		bprm.file = f;
		bprm.filename = bprm.interp = name;
		ASSERT_GE(prepare_binprm(&bprm), 0);
		ASSERT_EQ(copy_strings_kernel(1, &bprm.filename, &bprm), 0);
		bprm.exec = bprm.p;
		bprm.argc = (int)args.size();
		ASSERT_EQ(copy_strings_kernel(bprm.argc, args.data(), &bprm), 0);
	}

	std::vector<std::string> args_at_p()
	{
		std::vector<std::string> v;
		unsigned long p = bprm.p;
		for (int i = 0; i < bprm.argc; i++) {
			v.push_back(host_exec_string(bprm.mm, p));
			p += v.back().size() + 1;
		}
		return v;
	}

	quorv_binprm bprm{};
	struct cred bcred{};
	vm_area_struct vma{};
};

// Strings land last-to-first below the top, each with its terminator; the exec name first.
TEST_F(ExecRequest, StringsAreCopiedDownwardsInOrder)
{
	write_file("/prog", "\x7f" "ELF");
	start("/prog", {"prog", "-x", ""});
	EXPECT_EQ(host_exec_string(bprm.mm, bprm.exec), "/prog");
	EXPECT_EQ(args_at_p(), (std::vector<std::string>{"prog", "-x", ""}));
	EXPECT_EQ(bprm.p, TASK_SIZE - sizeof(void *) - 6 - 5 - 3 - 1);
}

// One string of 131072 bytes with its terminator fits; one byte more is E2BIG; a string
// that crosses pages is copied whole.
TEST_F(ExecRequest, ArgumentStringLengthLimit)
{
	write_file("/prog", "\x7f" "ELF");
	start("/prog", {});
	std::string big(MAX_ARG_STRLEN - 1, 'a');
	big[5000] = 'b';
	const char *a[] = {big.c_str()};
	unsigned long before = bprm.p;
	ASSERT_EQ(copy_strings_kernel(1, a, &bprm), 0);
	EXPECT_EQ(before - bprm.p, (unsigned long)MAX_ARG_STRLEN);
	EXPECT_EQ(host_exec_string(bprm.mm, bprm.p), big);

	std::string too_big(MAX_ARG_STRLEN, 'c');
	const char *b[] = {too_big.c_str()};
	before = bprm.p;
	EXPECT_EQ(copy_strings_kernel(1, b, &bprm), -E2BIG);
	EXPECT_EQ(bprm.p, before) << "a refused string moves nothing";
}

// Up to 128 KiB always fits, even with a tiny stack limit; beyond that a quarter of the limit.
TEST_F(ExecRequest, ArgumentAreaLimitFollowsTheStackLimit)
{
	write_file("/prog", "\x7f" "ELF");
	start("/prog", {});
	current->signal->rlim[RLIMIT_STACK].rlim_cur = 4096;
	std::string s(60000, 'x');
	const char *two[] = {s.c_str(), s.c_str()};
	EXPECT_EQ(copy_strings_kernel(2, two, &bprm), 0) << "120 KB fits whatever the limit";
	const char *one[] = {s.c_str()};
	EXPECT_EQ(copy_strings_kernel(1, one, &bprm), -E2BIG);

	current->signal->rlim[RLIMIT_STACK].rlim_cur = 1 << 20;  // a quarter: 256 KiB
	EXPECT_EQ(copy_strings_kernel(1, one, &bprm), 0);
	EXPECT_EQ(copy_strings_kernel(1, one, &bprm), -E2BIG);
}

// A user array whose slot or string faults is EFAULT.
TEST_F(ExecRequest, FaultingArgumentsAreEfault)
{
	write_file("/prog", "\x7f" "ELF");
	start("/prog", {});
	const char *bad_string[] = {(const char *)16};
	EXPECT_EQ(copy_strings(1, bad_string, &bprm), -EFAULT);
	EXPECT_EQ(copy_strings(1, (const char *const *)8, &bprm), -EFAULT);
}

TEST_F(ExecRequest, RemoveArgZeroSkipsOneStringAcrossPages)
{
	write_file("/prog", "\x7f" "ELF");
	start("/prog", {});
	std::string first(5000, 'f');
	const char *args[] = {first.c_str(), "second"};
	ASSERT_EQ(copy_strings_kernel(2, args, &bprm), 0);
	bprm.argc = 2;
	ASSERT_EQ(remove_arg_zero(&bprm), 0);
	EXPECT_EQ(bprm.argc, 1);
	EXPECT_EQ(args_at_p(), (std::vector<std::string>{"second"}));
}

// The interpreter and its optional argument, then the script's path, then the caller's
// arguments after the first.
struct script_case {
	const char *line;
	std::vector<std::string> argv;
};

class ScriptLine : public ExecRequest, public ::testing::WithParamInterface<script_case> {};

TEST_P(ScriptLine, RebuildsTheArguments)
{
	write_file("/bin/sh", "binary");
	write_file("/script", GetParam().line);
	add_format(&script_format);
	add_format(&record_format);
	start("/script", {"script", "one", "two"});
	ASSERT_EQ(load_script(&bprm, nullptr), 0);
	ASSERT_EQ(rec.calls, 1);
	EXPECT_EQ(rec.interp, "/bin/sh");
	EXPECT_EQ(rec.argv, GetParam().argv);
}

INSTANTIATE_TEST_SUITE_P(
	Exec, ScriptLine,
	::testing::Values(script_case{"#!/bin/sh\n", {"/bin/sh", "/script", "one", "two"}},
			  script_case{"#! \t/bin/sh  -e -x \t \necho\n", {"/bin/sh", "-e -x", "/script", "one", "two"}},
			  script_case{"#!/bin/sh -f", {"/bin/sh", "-f", "/script", "one", "two"}}));

TEST_F(ExecRequest, ScriptLineLongerThanTheBufferIsCut)
{
	std::string line = "#!/bin/sh " + std::string(200, 'o') + "\n";
	write_file("/bin/sh", "binary");
	write_file("/script", line);
	add_format(&script_format);
	add_format(&record_format);
	start("/script", {"script"});
	ASSERT_EQ(load_script(&bprm, nullptr), 0);
	ASSERT_EQ(rec.argv.size(), 3u);
	EXPECT_EQ(rec.argv[1], std::string(BINPRM_BUF_SIZE - 1 - 10, 'o'));
}

TEST_F(ExecRequest, ScriptRefusals)
{
	write_file("/blank", "#!   \t \nx");
	start("/blank", {"blank"});
	EXPECT_EQ(load_script(&bprm, nullptr), -ENOEXEC) << "no interpreter named";

	bprm.file = nullptr;
	write_file("/plain", "echo hi\n");
	start("/plain", {"plain"});
	EXPECT_EQ(load_script(&bprm, nullptr), -ENOEXEC);
	EXPECT_NE(bprm.file, nullptr) << "a refused file stays with the request";

	write_file("/missing", "#!/no/such\n");
	allow_write_access(bprm.file);
	fput(bprm.file);
	bprm.file = nullptr;
	start("/missing", {"missing"});
	EXPECT_EQ(load_script(&bprm, nullptr), -ENOENT);
}

// Five scripts can chain; the sixth level is refused.
class ScriptChain : public ExecRequest {
protected:
	void make_chain()
	{
		write_file("/bin/sh", "binary");
		write_file("/s1", "#!/bin/sh\n");
		for (int i = 2; i <= 6; i++)
			write_file(("/s" + std::to_string(i)).c_str(), "#!/s" + std::to_string(i - 1) + "\n");
		add_format(&script_format);
	}
};

TEST_F(ScriptChain, FiveLevelsRun)
{
	make_chain();
	add_format(&record_format);
	start("/s5", {"s5"});
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), 0);
	EXPECT_EQ(rec.calls, 1);
	EXPECT_EQ(rec.argv, (std::vector<std::string>{"/bin/sh", "/s1", "/s2", "/s3", "/s4", "/s5"}));
}

TEST_F(ScriptChain, SixthLevelIsRefused)
{
	make_chain();
	start("/s6", {"s6"});
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
}

// A file nobody takes: printable start ends the search; otherwise one module request by the
// magic and a second pass.
TEST_F(ExecRequest, UnknownFormats)
{
	int calls = 0;
	static int *counter;
	counter = &calls;
	static quorv_binfmt refuser = {.load_binary = [](quorv_binprm *, pt_regs *) {
		++*counter;
		return -ENOEXEC;
	}};
	add_format(&refuser);

	write_file("/text", "abcd");
	start("/text", {"text"});
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	EXPECT_EQ(calls, 1);

	allow_write_access(bprm.file);
	fput(bprm.file);
	bprm.file = nullptr;
	calls = 0;
	write_file("/magic", std::string("\x01\x02\x34\x12", 4));
	start("/magic", {"magic"});
	EXPECT_EQ(search_binary_handler(&bprm, nullptr), -ENOEXEC);
	EXPECT_EQ(calls, 2) << "a second pass after the module request";
}

// The ELF refusals before the point of no return: the old program stays.
struct elf_case {
	const char *what;
	void (*mutate)(std::string &image);
	int error;
};

constexpr unsigned PHOFF = sizeof(elf32_hdr);

elf32_hdr *ehdr(std::string &img) { return (elf32_hdr *)img.data(); }
elf32_phdr *phdr(std::string &img, int i) { return (elf32_phdr *)(img.data() + PHOFF) + i; }

// A static executable with one PT_LOAD and room for a second program header.
std::string good_image()
{
	std::string img(4096, '\0');
	elf32_hdr *h = ehdr(img);
	memcpy(h->e_ident, ELFMAG, SELFMAG);
	h->e_ident[4] = 1;
	h->e_type = ET_EXEC;
	h->e_machine = EM_386;
	h->e_version = 1;
	h->e_entry = 0x8048000;
	h->e_phoff = PHOFF;
	h->e_ehsize = sizeof(elf32_hdr);
	h->e_phentsize = sizeof(elf32_phdr);
	h->e_phnum = 2;
	*phdr(img, 0) = {PT_LOAD, 0, 0x8048000, 0x8048000, 4096, 4096, PF_R | PF_X, 4096};
	*phdr(img, 1) = {PT_NULL, 0, 0, 0, 0, 0, 0, 0};
	return img;
}

class ElfRefusal : public ExecRequest, public ::testing::WithParamInterface<elf_case> {};

TEST_P(ElfRefusal, LeavesTheCallerIntact)
{
	std::string img = good_image();
	GetParam().mutate(img);
	write_file("/prog", img);
	write_file("/lib/ld.so", "not an ELF file" + std::string(200, '.'));
	start("/prog", {"prog"});
	// The loader wants a mappable file; ramfs files here have no mmap operation.
	static file_operations mappable;
	mappable = *bprm.file->f_op;
	mappable.mmap = [](file *, vm_area_struct *) { return 0; };
	bprm.file->f_op = &mappable;
	mm_struct *old_mm = current->mm;
	EXPECT_EQ(load_elf_binary(&bprm, nullptr), GetParam().error) << GetParam().what;
	EXPECT_EQ(current->mm, old_mm);
	EXPECT_NE(bprm.mm, nullptr) << "the new address space was not taken over";
	EXPECT_EQ(host_exec_mapping_calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
	Exec, ElfRefusal,
	::testing::Values(
		elf_case{"magic", [](std::string &i) { ehdr(i)->e_ident[1] = 'e'; }, -ENOEXEC},
		elf_case{"relocatable", [](std::string &i) { ehdr(i)->e_type = 1; }, -ENOEXEC},
		elf_case{"machine", [](std::string &i) { ehdr(i)->e_machine = 62; }, -ENOEXEC},
		elf_case{"486 machine past the end", [](std::string &i) {
				 ehdr(i)->e_machine = EM_486;
				 ehdr(i)->e_phoff = 8192;
			 }, -EIO},
		elf_case{"phentsize", [](std::string &i) { ehdr(i)->e_phentsize = 56; }, -ENOEXEC},
		elf_case{"no program headers", [](std::string &i) { ehdr(i)->e_phnum = 0; }, -ENOEXEC},
		elf_case{"2049 program headers", [](std::string &i) { ehdr(i)->e_phnum = 2049; }, -ENOEXEC},
		elf_case{"2048 headers past the end", [](std::string &i) { ehdr(i)->e_phnum = 2048; }, -EIO},
		elf_case{"interpreter name 4097 bytes",
			 [](std::string &i) { *phdr(i, 1) = {PT_INTERP, 512, 0, 0, 4097, 4097, PF_R, 1}; }, -ENOEXEC},
		elf_case{"interpreter name 1 byte",
			 [](std::string &i) { *phdr(i, 1) = {PT_INTERP, 512, 0, 0, 1, 1, PF_R, 1}; }, -ENOEXEC},
		elf_case{"interpreter name without NUL",
			 [](std::string &i) {
				 memcpy(&i[512], "/lib/ld.so!", 11);
				 *phdr(i, 1) = {PT_INTERP, 512, 0, 0, 11, 11, PF_R, 1};
			 },
			 -ENOEXEC},
		elf_case{"missing interpreter",
			 [](std::string &i) {
				 memcpy(&i[512], "/lib/nope", 10);
				 *phdr(i, 1) = {PT_INTERP, 512, 0, 0, 10, 10, PF_R, 1};
			 },
			 -ENOENT},
		elf_case{"interpreter not ELF",
			 [](std::string &i) {
				 memcpy(&i[512], "/lib/ld.so", 11);
				 *phdr(i, 1) = {PT_INTERP, 512, 0, 0, 11, 11, PF_R, 1};
			 },
			 -ELIBBAD}));

}  // namespace
