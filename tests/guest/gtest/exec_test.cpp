// exec's refusals: argument sizes and malformed ELF files, before and after the point where
// the old program is gone.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
constexpr const char *kExit3 = "/bin/exit3";

// Runs execve in a child: the child's exit status is the errno of a refused exec, or the
// program's own status; a signal death is returned as it came.
int exec_in_child(const char *path, char *const argv[])
{
	pid_t pid = fork();
	if (pid == 0) {
		char *envp[] = {nullptr};
		execve(path, argv, envp);
		_exit(errno);
	}
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

int exec_errno(const char *path)
{
	char *argv[] = {const_cast<char *>(path), nullptr};
	int status = exec_in_child(path, argv);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void *sleep_for_ever(void *)
{
	for (;;)
		pause();
	return nullptr;
}

void *exec_exit3(void *)
{
	char *argv[] = {const_cast<char *>(kExit3), nullptr};
	char *envp[] = {nullptr};
	execve(kExit3, argv, envp);
	_exit(102);
}

// A program with a second thread execs: the other thread is killed and the new program runs
// to its own exit, whichever thread called exec.
TEST(Exec, AThreadedProgramsExecRunsTheNewProgramAlone)
{
	for (bool from_second : {false, true}) {
		SCOPED_TRACE(from_second ? "from the second thread" : "from the first thread");
		pid_t pid = fork();
		if (pid == 0) {
			pthread_t t;
			if (pthread_create(&t, nullptr, from_second ? exec_exit3 : sleep_for_ever, nullptr) != 0)
				_exit(101);
			if (from_second)
				sleep_for_ever(nullptr);
			exec_exit3(nullptr);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
		EXPECT_EQ(WEXITSTATUS(status), 3);
	}
}

TEST(Exec, ArgumentStringLimitIs131072BytesWithTerminator)
{
	std::string fits(131071, 'a');
	std::string too_long(131072, 'a');
	char *argv_fits[] = {const_cast<char *>(kExit3), fits.data(), nullptr};
	char *argv_long[] = {const_cast<char *>(kExit3), too_long.data(), nullptr};
	int status = exec_in_child(kExit3, argv_fits);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << std::hex << status;
	status = exec_in_child(kExit3, argv_long);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == E2BIG) << std::hex << status;
}

TEST(Exec, MissingAndNonExecutableFiles)
{
	EXPECT_EQ(exec_errno("/no/such/program"), ENOENT);
	int fd = open("/tmp/plain", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "x", 1), 1);
	close(fd);
	EXPECT_EQ(exec_errno("/tmp/plain"), EACCES);
}

// A small ELF image built field by field: a header, its program headers, and bytes after.
struct ElfImage {
	Elf32_Ehdr eh{};
	std::vector<Elf32_Phdr> ph;
	std::string tail;
	size_t truncate_to = 0;  // non-zero: write only this many bytes

	ElfImage()
	{
		memcpy(eh.e_ident, ELFMAG, SELFMAG);
		eh.e_ident[EI_CLASS] = ELFCLASS32;
		eh.e_ident[EI_DATA] = ELFDATA2LSB;
		eh.e_ident[EI_VERSION] = EV_CURRENT;
		eh.e_type = ET_EXEC;
		eh.e_machine = EM_386;
		eh.e_version = EV_CURRENT;
		eh.e_entry = 0x08048000;
		eh.e_phoff = sizeof(Elf32_Ehdr);
		eh.e_ehsize = sizeof(Elf32_Ehdr);
		eh.e_phentsize = sizeof(Elf32_Phdr);
	}

	void add_load(Elf32_Addr vaddr, Elf32_Word filesz, Elf32_Word memsz)
	{
		Elf32_Phdr p{};
		p.p_type = PT_LOAD;
		p.p_offset = 0;
		p.p_vaddr = p.p_paddr = vaddr;
		p.p_filesz = filesz;
		p.p_memsz = memsz;
		p.p_flags = PF_R | PF_X;
		p.p_align = 4096;
		ph.push_back(p);
	}

	// A PT_INTERP whose bytes are the given text (terminator included only if the text has it).
	void add_interp(const std::string &text)
	{
		Elf32_Phdr p{};
		p.p_type = PT_INTERP;
		p.p_filesz = p.p_memsz = text.size();
		ph.push_back(p);
		interp_text = text;
	}

	std::string interp_text;

	const char *write_to(const char *path)
	{
		if (!eh.e_phnum)
			eh.e_phnum = ph.size();
		std::string bytes(reinterpret_cast<const char *>(&eh), sizeof(eh));
		size_t interp_offset = sizeof(eh) + ph.size() * sizeof(Elf32_Phdr);
		for (auto &p : ph)
			if (p.p_type == PT_INTERP)
				p.p_offset = interp_offset;
		for (auto &p : ph)
			bytes.append(reinterpret_cast<const char *>(&p), sizeof(p));
		bytes += interp_text;
		bytes += tail;
		if (bytes.size() < 4096)
			bytes.resize(4096, '\0');
		if (truncate_to)
			bytes.resize(truncate_to);
		unlink(path);
		int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
		close(fd);
		return path;
	}
};

TEST(ElfLoader, ProgramHeaderCountOutsideOneTo2048IsNotExecutable)
{
	ElfImage none;
	EXPECT_EQ(exec_errno(none.write_to("/tmp/phnum0")), ENOEXEC);
	ElfImage many;
	many.add_load(0x08048000, 4096, 4096);
	many.eh.e_phnum = 2049;
	EXPECT_EQ(exec_errno(many.write_to("/tmp/phnum2049")), ENOEXEC);
}

TEST(ElfLoader, ShortReadOfProgramHeadersIsIoError)
{
	ElfImage img;
	img.add_load(0x08048000, 4096, 4096);
	img.eh.e_phnum = 64;  // headers reach past the end of the file
	img.truncate_to = sizeof(Elf32_Ehdr) + 2 * sizeof(Elf32_Phdr);
	EXPECT_EQ(exec_errno(img.write_to("/tmp/shortph")), EIO);
}

TEST(ElfLoader, InterpreterNameMustBe2To4096BytesWithTerminator)
{
	struct Case {
		const char *path;
		std::string text;
	};
	const Case cases[] = {
		{"/tmp/interp1", std::string("/", 1)},
		{"/tmp/interp4097", std::string(4096, 'a') + std::string(1, '\0')},
		{"/tmp/interp_noterm", std::string("/bin/exit3")},
	};
	for (const auto &c : cases) {
		ElfImage img;
		img.add_interp(c.text);
		img.add_load(0x08048000, 4096, 4096);
		EXPECT_EQ(exec_errno(img.write_to(c.path)), ENOEXEC) << c.path;
	}
}

TEST(ElfLoader, InterpreterThatIsNoElfIsBadLibrary)
{
	int fd = open("/tmp/not_elf", O_WRONLY | O_CREAT | O_TRUNC, 0755);
	ASSERT_GE(fd, 0);
	std::string junk(256, 'j');
	ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
	close(fd);
	ElfImage img;
	img.add_interp(std::string("/tmp/not_elf", sizeof("/tmp/not_elf")));
	img.add_load(0x08048000, 4096, 4096);
	EXPECT_EQ(exec_errno(img.write_to("/tmp/bad_interp")), ELIBBAD);
}

TEST(ElfLoader, BadSegmentAfterThePointOfNoReturnKillsTheTask)
{
	ElfImage img;
	img.add_load(0xc0001000, 4096, 4096);
	EXPECT_EQ(exec_errno(img.write_to("/tmp/kernel_segment")), -SIGKILL);
}
}  // namespace
