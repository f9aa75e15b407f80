// The information files of /proc read from user mode: the system-wide files, a process's
// stat, status, statm and memory maps, the page-frame, log and terminal files.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "proc_text.h"

namespace {

// Mounts proc on /proc when it is not there yet, then has each test read its files as text or
// through a descriptor and compare them with what the process can learn or cause by system calls.
// Most text goes through read_file and is cut up by lines_of, words_of, field or
// stat_fields_after_comm, so the tests can look up figures by label or position. Where a test
// changes its own name, signal state or mappings, or keeps a child alive, it takes its readings
// first, undoes the change next and judges the figures last, so a failed assertion leaves nothing
// behind for the next test.
constexpr long proc_magic = 0x9fa0;

class ProcInfo : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The result is ignored because the directory may well exist; if it could not be made, the
		// mount below fails and reports it.
		mkdir("/proc", 0555);
		struct statfs sfs;
		// A proc already mounted is used as it is, so that no second one is stacked on top.
		// Nothing unmounts it afterwards, so in one process the tests after the first return here.
		if (statfs("/proc", &sfs) == 0 && sfs.f_type == proc_magic)
			return;
		if (mount("proc", "/proc", "proc", 0, nullptr) != 0) {
			// Without the proc file system type there is nothing to read yet.
			if (errno == ENODEV)
				GTEST_SKIP() << "no proc file system";
			// A fatal failure in SetUp, like the skip above, keeps the test body from running, so
			// the tests can take a mounted /proc for granted.
			FAIL() << "mount proc: " << strerror(errno);
		}
	}
};


// Splits at runs of white space, newlines included, so there are no empty words and a text of
// several lines gives one flat list.
std::vector<std::string> words_of(const std::string &s)
{
	std::vector<std::string> out;
	std::istringstream in(s);
	std::string w;
	while (in >> w)
		out.push_back(w);
	return out;
}

// The value of a "Label:\tvalue" line of a status file, or "" when missing.
std::string field(const std::string &text, const std::string &label)
{
	// The colon is part of the comparison and the match starts at column 0, so "Pid" finds neither
	// "PPid:" nor a longer label. The first matching line wins, which lets a caller pass text that
	// runs on into the next record.
	for (const std::string &l : lines_of(text))
		if (l.compare(0, label.size() + 1, label + ":") == 0) {
			// Skips the padding: "MemFree:    1200 kB" gives "1200 kB", from which std::stoul
			// takes 1200. A missing label gives "", on which std::stoul throws, and the test
			// fails.
			size_t p = label.size() + 1;
			while (p < l.size() && (l[p] == '\t' || l[p] == ' '))
				p++;
			return l.substr(p);
		}
	return "";
}

// The fields of a stat line after the command name, which may hold blanks and parentheses.
std::vector<std::string> stat_fields_after_comm(const std::string &stat, std::string *comm = nullptr)
{
	// Pairing the first '(' with the last ')' keeps a name with parentheses whole: "7 (a b) c) R
	// 1" gives the name "a b) c" and the words "R" and "1". Without both parentheses the list is
	// empty and *comm is left alone, so callers check the size before they index.
	size_t open_p = stat.find('(');
	size_t close_p = stat.rfind(')');
	if (open_p == std::string::npos || close_p == std::string::npos)
		return {};
	if (comm)
		*comm = stat.substr(open_p + 1, close_p - open_p - 1);
	return words_of(stat.substr(close_p + 1));
}

TEST_F(ProcInfo, MeminfoListsTheFiguresInKilobytesInOrder)
{
	std::string text = read_file("/proc/meminfo");
	std::vector<std::string> lines = lines_of(text);
	const char *order[] = {"MemTotal:", "MemFree:", "Buffers:", "Cached:", "SwapCached:", "Active:",
			       "Inactive:", "Active(anon):", "Inactive(anon):", "Active(file):",
			       "Inactive(file):", "Unevictable:", "Mlocked:", "HighTotal:", "HighFree:",
			       "LowTotal:", "LowFree:", "SwapTotal:", "SwapFree:", "Dirty:", "Writeback:",
			       "AnonPages:", "Mapped:", "Shmem:", "Slab:", "SReclaimable:", "SUnreclaim:",
			       "KernelStack:", "PageTables:", "NFS_Unstable:", "Bounce:", "WritebackTmp:",
			       "CommitLimit:", "Committed_AS:", "VmallocTotal:", "VmallocUsed:",
			       "VmallocChunk:", "HardwareCorrupted:"};
	// Guards the indexing below. It asks for a minimum, since further lines may follow the listed
	// ones.
	ASSERT_GE(lines.size(), sizeof(order) / sizeof(order[0]));
	std::regex line_re("([A-Za-z_()]+:) *([0-9]+) kB");
	for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); i++) {
		std::smatch m;
		ASSERT_TRUE(std::regex_match(lines[i], m, line_re)) << lines[i];
		EXPECT_EQ(m[1].str(), order[i]);
		// The last label, "HardwareCorrupted:", has 18 characters and overruns the 16-column label
		// field, so its line is longer than 16 + 8 + 3 = 27.
		if (i < sizeof(order) / sizeof(order[0]) - 1) {
			EXPECT_EQ(lines[i].size(), 27u) << lines[i];  // label to 16, value to 8, " kB"
		}
	}
	unsigned long total = std::stoul(field(text, "MemTotal"));
	unsigned long free_ = std::stoul(field(text, "MemFree"));
	EXPECT_GT(total, 100000ul);  // the tests boot with 512 MB
	EXPECT_LE(free_, total);
	// Low and high memory must add up exactly; all figures come from one read, so they belong to
	// the same moment.
	EXPECT_EQ(std::stoul(field(text, "LowTotal")) + std::stoul(field(text, "HighTotal")), total);
	// The direct mapping closes the file and covers at least the low memory.
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[lines.size() - 2].compare(0, 12, "DirectMap4k:"), 0) << lines[lines.size() - 2];
	EXPECT_EQ(lines.back().compare(0, 12, "DirectMap2M:"), 0) << lines.back();
	EXPECT_GE(std::stoul(field(text, "DirectMap4k")) + std::stoul(field(text, "DirectMap2M")),
		  std::stoul(field(text, "LowTotal")));
}

TEST_F(ProcInfo, StatHasCpuInterruptAndTaskLines)
{
	std::vector<std::string> lines = lines_of(read_file("/proc/stat"));
	ASSERT_FALSE(lines.empty());
	// The total line has two blanks after "cpu", which tells it from the "cpu0" line of a single
	// processor.
	EXPECT_EQ(lines[0].compare(0, 5, "cpu  "), 0) << lines[0];
	EXPECT_EQ(words_of(lines[0]).size(), 10u);
	// Each flag turns true when its line is present and well formed, so a missing line fails the
	// same way as a bad one. The lines may come in any order.
	bool cpu0 = false, intr = false, ctxt = false, btime = false, procs = false, softirq = false;
	for (const std::string &l : lines) {
		std::vector<std::string> w = words_of(l);
		if (w.empty())
			continue;
		if (w[0] == "cpu0")
			cpu0 = w.size() == 10;
		else if (w[0] == "intr")
			intr = w.size() >= 3;
		else if (w[0] == "ctxt")
			ctxt = std::stoull(w[1]) > 0;
		else if (w[0] == "btime")
			btime = std::stoul(w[1]) > 0;
		else if (w[0] == "procs_running")
			procs = std::stoul(w[1]) >= 1;
		else if (w[0] == "softirq")
			softirq = w.size() == 12;
	}
	EXPECT_TRUE(cpu0);
	EXPECT_TRUE(intr);
	EXPECT_TRUE(ctxt);
	EXPECT_TRUE(btime);
	EXPECT_TRUE(procs);
	EXPECT_TRUE(softirq);
}

TEST_F(ProcInfo, UptimeAndLoadavgFormats)
{
	std::string up = read_file("/proc/uptime");
	EXPECT_TRUE(std::regex_match(up, std::regex("[0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2}\n"))) << up;
	EXPECT_GT(std::stod(up), 0.0);

	// A child is created and reaped so that the last field, the newest pid handed out, has a known
	// lower bound. Other tasks may start before the file is read, hence "at least" and not
	// "equal".
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	ASSERT_GT(child, 0);
	waitpid(child, nullptr, 0);
	std::string la = read_file("/proc/loadavg");
	std::smatch m;
	ASSERT_TRUE(std::regex_match(la, m,
				     std::regex("[0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} [0-9]+\\.[0-9]{2} "
						"([0-9]+)/([0-9]+) ([0-9]+)\n")))
		<< la;
	// The reader itself is running while the file is made, so the count of runnable tasks cannot
	// be 0.
	EXPECT_GE(std::stol(m[1].str()), 1);
	EXPECT_GE(std::stol(m[2].str()), std::stol(m[1].str()));
	EXPECT_GE(std::stol(m[3].str()), child);
}

TEST_F(ProcInfo, VersionAndCmdlineReflectTheSystem)
{
	struct utsname u;
	ASSERT_EQ(uname(&u), 0);
	std::string v = read_file("/proc/version");
	EXPECT_EQ(v.compare(0, strlen(u.sysname), u.sysname), 0) << v;
	EXPECT_NE(v.find(std::string(" version ") + u.release + " "), std::string::npos) << v;
	EXPECT_EQ(v.back(), '\n');

	std::string c = read_file("/proc/cmdline");
	EXPECT_NE(c.find("panic=1"), std::string::npos) << c;
	EXPECT_EQ(c.back(), '\n');
}

TEST_F(ProcInfo, DevicesListsBothSections)
{
	std::string d = read_file("/proc/devices");
	EXPECT_EQ(d.compare(0, 19, "Character devices:\n"), 0) << d;
	EXPECT_NE(d.find("  1 mem\n"), std::string::npos) << d;
	EXPECT_NE(d.find("\nBlock devices:\n"), std::string::npos) << d;
	// The position shows that the mem driver is listed in the character section, ahead of the
	// block heading.
	EXPECT_LT(d.find("  1 mem\n"), d.find("Block devices:"));
}

TEST_F(ProcInfo, InterruptsAndSoftirqsHaveHeadersAndSummaries)
{
	std::vector<std::string> lines = lines_of(read_file("/proc/interrupts"));
	ASSERT_GE(lines.size(), 3u);
	EXPECT_NE(lines[0].find("CPU0"), std::string::npos) << lines[0];
	bool timer = false, err = false, mis = false;
	for (const std::string &l : lines) {
		// A search, since the controller and device names follow the count; the ERR and MIS lines
		// hold a single number and must match as a whole.
		if (std::regex_search(l, std::regex("^ +0: +[0-9]+ ")))
			timer = true;
		if (std::regex_match(l, std::regex(" *ERR: +[0-9]+")))
			err = true;
		if (std::regex_match(l, std::regex(" *MIS: +[0-9]+")))
			mis = true;
	}
	EXPECT_TRUE(timer);
	EXPECT_TRUE(err);
	EXPECT_TRUE(mis);

	std::vector<std::string> s = lines_of(read_file("/proc/softirqs"));
	// One header line and ten softirq kinds; the exact count makes s[i + 1] valid in the loop
	// below.
	ASSERT_EQ(s.size(), 11u);
	EXPECT_EQ(s[0].compare(0, 19, std::string(16, ' ') + "CPU"), 0) << s[0];
	const char *names[] = {"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET",
			       "SCHED", "HRTIMER", "RCU"};
	for (int i = 0; i < 10; i++) {
		// "%8s:" pads short names on the left, so "HI" becomes six blanks and "HI:".
		// "BLOCK_IOPOLL" is wider than 8 and is not cut: 12 characters, the colon and the final
		// null fit into the 16 bytes.
		char label[16];
		snprintf(label, sizeof(label), "%8s:", names[i]);
		EXPECT_EQ(s[i + 1].compare(0, strlen(label), label), 0) << s[i + 1];
	}
}

TEST_F(ProcInfo, SelfStatHas55FieldsAndTheRawName)
{
	// PR_GET_NAME fills up to 16 bytes, the terminating null included. The name set next holds a
	// blank and a ')', so a parser that stopped at the first ')' would shift every later field.
	char old[16] = {};
	prctl(PR_GET_NAME, old);
	ASSERT_EQ(prctl(PR_SET_NAME, "a b) c"), 0);
	std::string stat = read_file("/proc/self/stat");
	prctl(PR_SET_NAME, old);

	std::string comm;
	std::vector<std::string> f = stat_fields_after_comm(stat, &comm);
	EXPECT_EQ(comm, "a b) c");
	// Fields 1 and 2, the pid and the name, are not in the list: 55 - 2 = 53.
	ASSERT_EQ(f.size(), 53u) << stat;  // fields 3 to 55
	EXPECT_EQ(std::stol(stat), getpid());
	// The task reads its own file, so it must be running at that moment.
	EXPECT_EQ(f[0], "R");
	EXPECT_EQ(std::stol(f[1]), getppid());
	EXPECT_EQ(std::stol(f[2]), getpgrp());
	// f[k] is field k + 3.
	EXPECT_EQ(std::stol(f[16]), 0);         // nice
	EXPECT_GE(std::stol(f[17]), 1);         // threads
	EXPECT_EQ(f[18], "0");
	EXPECT_GT(std::stoul(f[20]), 0ul);      // vsize
	EXPECT_GT(std::stol(f[21]), 0);         // rss
	EXPECT_NE(std::stoul(f[23]), 0ul);      // startcode
	EXPECT_EQ(std::stol(f[49]), getpid());  // pid in the reader's name space
}

TEST_F(ProcInfo, StatShowsBlockedAndIgnoredSignals)
{
	sigset_t set, old;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	// One signal is blocked and a different one ignored, so swapped masks would be noticed.
	ASSERT_EQ(sigprocmask(SIG_BLOCK, &set, &old), 0);
	struct sigaction ign = {}, prev;
	ign.sa_handler = SIG_IGN;
	ASSERT_EQ(sigaction(SIGUSR2, &ign, &prev), 0);

	std::vector<std::string> f = stat_fields_after_comm(read_file("/proc/self/stat"));
	std::string status = read_file("/proc/self/status");
	// Both files have been read by now; the old mask and action come back before the first
	// assertion that could leave the test.
	sigprocmask(SIG_SETMASK, &old, nullptr);
	sigaction(SIGUSR2, &prev, nullptr);

	ASSERT_EQ(f.size(), 53u);
	// Signal n is bit n - 1: SIGUSR1 is 10, so the mask holds 1 << 9 = 512. The stat file prints
	// the masks in decimal, while status prints them in hexadecimal, hence the base 16 below.
	EXPECT_TRUE(std::stoul(f[29]) & (1ul << (SIGUSR1 - 1)));  // blocked
	EXPECT_TRUE(std::stoul(f[30]) & (1ul << (SIGUSR2 - 1)));  // ignored
	unsigned long long blk = std::stoull(field(status, "SigBlk"), nullptr, 16);
	unsigned long long ignm = std::stoull(field(status, "SigIgn"), nullptr, 16);
	EXPECT_TRUE(blk & (1ull << (SIGUSR1 - 1)));
	EXPECT_TRUE(ignm & (1ull << (SIGUSR2 - 1)));
	// Sixteen hexadecimal digits make 64 bits, one for each signal, with leading zeros kept.
	EXPECT_EQ(field(status, "SigBlk").size(), 16u);
}

TEST_F(ProcInfo, StatusEscapesTheNameAndShowsIds)
{
	char old[16] = {};
	prctl(PR_GET_NAME, old);
	// The name holds a real backslash and a real newline. Status must write them as two characters
	// each, or the name would break the line structure that field() relies on.
	ASSERT_EQ(prctl(PR_SET_NAME, "x\\y\nz"), 0);
	std::string status = read_file("/proc/self/status");
	prctl(PR_SET_NAME, old);

	const std::string name_line = "Name:\tx\\\\y\\nz\n";
	EXPECT_EQ(status.compare(0, name_line.size(), name_line), 0) << status;
	EXPECT_EQ(field(status, "State"), "R (running)");
	EXPECT_EQ(std::stol(field(status, "Tgid")), getpid());
	EXPECT_EQ(std::stol(field(status, "Pid")), getpid());
	EXPECT_EQ(std::stol(field(status, "PPid")), getppid());
	EXPECT_EQ(field(status, "TracerPid"), "0");
	char uid[64];
	// The four columns are the real, effective, saved and file system ids; the last two equal the
	// effective one as long as the process has not set them apart.
	snprintf(uid, sizeof(uid), "%d\t%d\t%d\t%d", getuid(), geteuid(), geteuid(), geteuid());
	EXPECT_EQ(field(status, "Uid"), uid);
	EXPECT_FALSE(field(status, "VmRSS").empty());
	// Never negative, even where the executable-page count lags the code range.
	EXPECT_LT(std::stoul(field(status, "VmLib")), 1000000ul) << status;
	EXPECT_FALSE(field(status, "CapEff").empty());
	EXPECT_FALSE(field(status, "voluntary_ctxt_switches").empty());
	EXPECT_FALSE(field(status, "MMUB").empty());
}

TEST_F(ProcInfo, ZombieStatHasNoAddressSpace)
{
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	ASSERT_GT(child, 0);
	// Wait until it is a zombie without reaping it.
	siginfo_t info;
	ASSERT_EQ(waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT), 0);
	std::vector<std::string> f =
		stat_fields_after_comm(read_file("/proc/" + std::to_string(child) + "/stat"));
	// Reaping removes the child's directory from /proc, so the stat file had to be read before
	// this.
	waitpid(child, nullptr, 0);
	ASSERT_EQ(f.size(), 53u);
	EXPECT_EQ(f[0], "Z");
	EXPECT_EQ(f[20], "0");  // vsize
	EXPECT_EQ(f[21], "0");  // rss
	EXPECT_EQ(f[23], "0");  // startcode
	EXPECT_EQ(f[24], "0");  // endcode
}

// Field 35 is where a sleeping task waits, an address in the kernel's text, as its wchan file
// names it; a running task waits nowhere.
TEST_F(ProcInfo, StatShowsTheWaitChannelOfASleepingTask)
{
	// Field 35 is at index 35 - 3 = 32. at() throws on a short list instead of reading past its
	// end.
	EXPECT_EQ(stat_fields_after_comm(read_file("/proc/self/stat")).at(32), "0");

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t child = fork();
	if (child == 0) {
		char c;
		// The child must drop its own copy of the write end: while any writer is open, the read
		// below blocks, and it is the parent's later close that ends it with 0.
		close(p[1]);
		_exit(read(p[0], &c, 1) == 0 ? 0 : 1);
	}
	ASSERT_GT(child, 0);
	close(p[0]);
	const std::string dir = "/proc/" + std::to_string(child);
	std::vector<std::string> f;
	// On another CPU the child shows as sleeping a moment before it has left that CPU, and
	// only then has a wait channel.
	for (int i = 0; i < 100000; i++) {
		f = stat_fields_after_comm(read_file(dir + "/stat"));
		// The size is tested first so that the indexing is valid. If the tries run out, the last
		// reading is kept and the assertions below report it.
		if (f.size() == 53 && f[0] == "S" && f[32] != "0")
			break;
		sched_yield();
	}
	// This and the thread's stat are read while the child still blocks on the pipe; after the
	// close below it would wake and have no wait channel.
	const std::string wchan = read_file(dir + "/wchan");
	const std::vector<std::string> thread =
		stat_fields_after_comm(read_file(dir + "/task/" + std::to_string(child) + "/stat"));
	close(p[1]);
	waitpid(child, nullptr, 0);
	ASSERT_EQ(f.size(), 53u);
	ASSERT_EQ(f[0], "S");
	// On 32-bit x86 with the usual split, the kernel's addresses start at 0xc0000000.
	EXPECT_GE(std::stoul(f[32]), 0xc0000000ul) << wchan;
	EXPECT_EQ(thread.at(32), f[32]);
	EXPECT_FALSE(wchan.empty());
	// A leading digit would mean a bare number instead of a symbol name.
	EXPECT_FALSE(isdigit((unsigned char)wchan[0])) << wchan;
}

TEST_F(ProcInfo, StatmAndSmapsCountANewMapping)
{
	const size_t pages = 16;
	// Holes on both sides keep the mapping from merging with a neighbour.
	auto *outer = static_cast<char *>(mmap(nullptr, (pages + 2) * 4096, PROT_READ | PROT_WRITE,
					       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(outer, MAP_FAILED);
	// Of the 18 pages the first and the last are given back, which leaves p with 16 pages, 65536
	// bytes, between two holes.
	munmap(outer, 4096);
	munmap(outer + (pages + 1) * 4096, 4096);
	char *p = outer + 4096;
	std::vector<std::string> before_map = words_of(read_file("/proc/self/statm"));
	// Five of the 16 pages are written and thereby become resident: 5 * 4 = 20 kB of Rss against a
	// Size of 64 kB.
	for (size_t i = 0; i < 5; i++)
		p[i * 4096] = 1;
	std::vector<std::string> after = words_of(read_file("/proc/self/statm"));
	std::string smaps = read_file("/proc/self/smaps");
	std::string maps = read_file("/proc/self/maps");
	munmap(p, pages * 4096);

	std::vector<std::string> gone = words_of(read_file("/proc/self/statm"));
	ASSERT_EQ(after.size(), 7u);
	ASSERT_EQ(before_map.size(), 7u);
	ASSERT_EQ(gone.size(), 7u);
	EXPECT_EQ(std::stol(before_map[0]) - std::stol(gone[0]), (long)pages);
	// A lower bound, because the strings and vectors of the test itself may make further pages
	// resident in between.
	EXPECT_GE(std::stol(after[1]) - std::stol(before_map[1]), 5);
	EXPECT_EQ(after[4], "0");
	EXPECT_EQ(after[6], "0");

	char head[64];
	snprintf(head, sizeof(head), "%08lx-%08lx rw-p 00000000 00:00 0", (unsigned long)p,
		 (unsigned long)p + pages * 4096);
	// Without a name the line still ends with a blank after the inode number.
	EXPECT_NE(maps.find(std::string(head) + " \n"), std::string::npos) << maps;
	size_t at = smaps.find(head);
	ASSERT_NE(at, std::string::npos) << smaps;
	// 800 characters may run into the next mapping's record; field() takes the first match, which
	// is this mapping's.
	std::string rec = smaps.substr(at, 800);
	EXPECT_EQ(field(rec, "Size"), "64 kB");
	EXPECT_EQ(field(rec, "Rss"), "20 kB");
	EXPECT_EQ(field(rec, "Pss"), "20 kB");
	EXPECT_EQ(field(rec, "Private_Dirty"), "20 kB");
	EXPECT_EQ(field(rec, "KernelPageSize"), "4 kB");
}

// A reader continues after the last mapping it was shown: one made meanwhile below it does not
// bring that mapping back.
TEST_F(ProcInfo, MapsReadAgainAfterANewMappingRepeatsNothing)
{
	int fd = open("/proc/self/maps", O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	std::vector<char> buf(65536);
	ssize_t first = read(fd, buf.data(), buf.size());
	ASSERT_GT(first, 0) << strerror(errno);
	std::string shown(buf.data(), (size_t)first);
	// The first read must have reached the stack. If it had stopped earlier, the second read would
	// rightly return further mappings and prove nothing about the new one.
	ASSERT_NE(shown.find("[stack]\n"), std::string::npos) << shown;
	void *m = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(m, MAP_FAILED);
	ssize_t again = read(fd, buf.data(), buf.size());
	EXPECT_EQ(again, 0) << std::string(buf.data(), again > 0 ? (size_t)again : 0);
	munmap(m, 4096);
	close(fd);
}

TEST_F(ProcInfo, MapsNamesTheStackAndTheProgram)
{
	std::string maps = read_file("/proc/self/maps");
	EXPECT_NE(maps.find("[stack]\n"), std::string::npos) << maps;
	std::regex line_re("[0-9a-f]{8}-[0-9a-f]{8} [r-][w-][x-][sp] [0-9a-f]{8} [0-9a-f]{2}:[0-9a-f]{2} [0-9]+ .*");
	for (const std::string &l : lines_of(maps))
		EXPECT_TRUE(std::regex_match(l, line_re)) << l;
	// The stack line keeps its guard page out of view.
	int local = 0;
	for (const std::string &l : lines_of(maps)) {
		if (l.find("[stack]") == std::string::npos)
			continue;
		// The addresses have fixed columns: eight digits, a '-', eight digits. The end is
		// exclusive, so the local must lie strictly below it.
		unsigned long lo = std::stoul(l.substr(0, 8), nullptr, 16);
		unsigned long hi = std::stoul(l.substr(9, 8), nullptr, 16);
		EXPECT_LE(lo, (unsigned long)&local);
		EXPECT_GT(hi, (unsigned long)&local);
	}
}

TEST_F(ProcInfo, PagemapChecksAlignmentAndReportsPages)
{
	int fd = open("/proc/self/pagemap", O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	uint64_t e[2];
	errno = 0;
	// An entry is 8 bytes, and both position and length must be multiples of that: here the
	// position 4 is wrong, in the next call the length 12.
	EXPECT_EQ(pread(fd, e, 8, 4), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(pread(fd, e, 12, 0), -1);
	EXPECT_EQ(errno, EINVAL);

	// Three pages always hold two neighbours within one 4 MB region, the reach of a page table
	// here. With m = 0x403ff000, m + 4096 = 0x40400000 starts a new region, so the pair begins
	// there; otherwise it begins at m.
	auto *m = static_cast<char *>(
		mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(m, MAP_FAILED);
	// Two pages under one page table: a page whose table does not exist reads as a hole.
	char *p = ((uintptr_t)(m + 4096) & 0x3fffff) == 0 ? m + 4096 : m;
	p[0] = 1;
	// The file has one 8-byte entry per virtual page: address 0x40400000 is page 0x40400, at
	// offset 0x202000.
	off_t off = (off_t)((uintptr_t)p / 4096 * 8);
	ASSERT_EQ(pread(fd, e, 16, off), 16);
	// Bit 63 says that the page is present; the six bits from 55 up hold the page shift, 12 for
	// pages of 4096 bytes.
	EXPECT_TRUE(e[0] >> 63) << std::hex << e[0];
	EXPECT_EQ((e[0] >> 55) & 0x3f, 12u);
	EXPECT_EQ(e[1], 0u) << std::hex << e[1];  // untouched
	// The page at address 0 lies below every mapping.
	ASSERT_EQ(pread(fd, e, 8, 0), 8);
	// A hole still carries the page shift, 12 << 55, and nothing else, unlike the untouched page
	// above, whose entry is all zero.
	EXPECT_EQ(e[0], 0x0600000000000000ull);
	munmap(m, 3 * 4096);
	close(fd);
}

TEST_F(ProcInfo, ClearRefsAcceptsOnlyOneToThree)
{
	int fd = open("/proc/self/clear_refs", O_WRONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	struct {
		const char *text;
		// The number of bytes taken, or a negated errno. Blanks and newlines around the digit are
		// accepted and counted, so " 1 " gives 3, while "12" fails although it starts with a valid
		// digit.
		ssize_t result;
	} cases[] = {{"4", -EINVAL}, {"1x", -EINVAL}, {"12", -EINVAL}, {"2\n", 2}, {" 1 ", 3}, {"3", 1}};
	for (const auto &c : cases) {
		errno = 0;
		ssize_t n = write(fd, c.text, strlen(c.text));
		if (c.result < 0) {
			EXPECT_EQ(n, -1) << c.text;
			EXPECT_EQ(errno, -c.result) << c.text;
		} else {
			EXPECT_EQ(n, c.result) << c.text;
		}
	}
	close(fd);
}

TEST_F(ProcInfo, KpageflagsChecksPositions)
{
	int fd = open("/proc/kpageflags", O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	uint64_t e[4];
	errno = 0;
	EXPECT_EQ(pread(fd, e, 8, 4), -1);
	EXPECT_EQ(errno, EINVAL);
	// The far position tried next, 0x7ffffff8, is a multiple of 8 as well, so it passes the
	// alignment rule and must give end of file instead of an error.
	ASSERT_EQ(pread(fd, e, sizeof(e), 0), (ssize_t)sizeof(e));
	// Past the last frame (512 MB are 131072 frames).
	EXPECT_EQ(pread(fd, e, 8, (off_t)0x7ffffff8), 0);
	close(fd);

	fd = open("/proc/kpagecount", O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	ASSERT_EQ(pread(fd, e, 8, 0), 8);
	close(fd);
}

TEST_F(ProcInfo, KmsgNonBlockingEndsWithEagain)
{
	int fd = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << strerror(errno);
	char buf[4096];
	ssize_t n = 0;
	// Reading takes messages out of the log until none is left. The limit keeps a log that grows
	// as fast as it is read from holding the test here; n would then be positive and fail the
	// check below.
	for (int i = 0; i < 10000 && (n = read(fd, buf, sizeof(buf))) > 0; i++)
		;
	EXPECT_EQ(n, -1);
	EXPECT_EQ(errno, EAGAIN);
	close(fd);
}

TEST_F(ProcInfo, TtyDriversAndLdiscs)
{
	std::string d = read_file("/proc/tty/drivers");
	const std::string first = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n";
	EXPECT_EQ(d.compare(0, first.size(), first), 0) << d;
	EXPECT_NE(d.find("/dev/ttyS"), std::string::npos) << d;
	EXPECT_NE(d.find(" serial\n"), std::string::npos) << d;
	std::string l = read_file("/proc/tty/ldiscs");
	EXPECT_NE(l.find("n_tty       0\n"), std::string::npos) << l;
}

TEST_F(ProcInfo, VmstatHas69Counters)
{
	std::vector<std::string> lines = lines_of(read_file("/proc/vmstat"));
	// An exact count, so a counter added to or dropped from the kernel needs a change here too.
	ASSERT_EQ(lines.size(), 69u);
	EXPECT_EQ(lines[0].compare(0, 14, "nr_free_pages "), 0) << lines[0];
	for (const std::string &l : lines)
		EXPECT_TRUE(std::regex_match(l, std::regex("[a-z_]+ [0-9]+"))) << l;
}

TEST_F(ProcInfo, ResourceTreesUseTheirWidths)
{
	std::string io = read_file("/proc/ioports");
	std::string mem = read_file("/proc/iomem");
	ASSERT_FALSE(mem.empty());
	// Port ranges have four digits and memory ranges eight; the leading blanks are the indentation
	// of nested resources.
	for (const std::string &l : lines_of(io))
		EXPECT_TRUE(std::regex_match(l, std::regex(" *[0-9a-f]{4}-[0-9a-f]{4} : .*"))) << l;
	for (const std::string &l : lines_of(mem))
		EXPECT_TRUE(std::regex_match(l, std::regex(" *[0-9a-f]{8}-[0-9a-f]{8} : .*"))) << l;
	EXPECT_NE(mem.find("System RAM"), std::string::npos) << mem;
	EXPECT_NE(read_file("/proc/dma").find(" 4: cascade\n"), std::string::npos);
}

TEST_F(ProcInfo, VmallocinfoAndSchedDebug)
{
	// Starts at -1 so that a 0 afterwards can only come from read_file. The text alone would not
	// do, since "" stands for an empty file as well as for a failed open.
	int err = -1;
	std::string v = read_file("/proc/vmallocinfo", &err);
	EXPECT_EQ(err, 0);
	for (const std::string &l : lines_of(v))
		EXPECT_TRUE(std::regex_match(l, std::regex("0x[0-9a-f]{8}-0x[0-9a-f]{8} +[0-9]+( .*)?"))) << l;

	std::string s = read_file("/proc/sched_debug");
	EXPECT_EQ(s.compare(0, 20, "Sched Debug Version:"), 0) << s.substr(0, 200);
	EXPECT_NE(s.find("  .jiffies"), std::string::npos);
}

TEST_F(ProcInfo, BuddyinfoAndZoneinfoShowThePopulatedZones)
{
	std::vector<std::string> b = lines_of(read_file("/proc/buddyinfo"));
	ASSERT_FALSE(b.empty());
	// Eleven counts, one for each block order from 0 to 10, and a blank after the last one.
	for (const std::string &l : b)
		EXPECT_TRUE(std::regex_match(l, std::regex("Node 0, zone +[A-Za-z]+( +[0-9]+){11} "))) << l;
	std::string z = read_file("/proc/zoneinfo");
	EXPECT_NE(z.find("Node 0, zone   Normal\n  pages free     "), std::string::npos) << z.substr(0, 300);
	EXPECT_NE(z.find("\n    nr_free_pages "), std::string::npos);
	EXPECT_NE(z.find("\n  inactive_ratio:    "), std::string::npos);
}

}  // namespace
