// Several CPUs as programs see them: the CPU count, pinning, and address-space changes made
// on one CPU reaching a thread that runs on another (skipped on one CPU).
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>

namespace {

int online_cpus() { return (int)sysconf(_SC_NPROCESSORS_ONLN); }

int cpuinfo_processors()
{
	std::ifstream in("/proc/cpuinfo");
	std::string line;
	int n = 0;
	while (std::getline(in, line))
		n += line.rfind("processor", 0) == 0;
	return n;
}

void pin(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0) << strerror(errno);
}

TEST(Smp, CpuCountAgreesEverywhere)
{
	cpu_set_t set;
	ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
	EXPECT_EQ(CPU_COUNT(&set), online_cpus());
	EXPECT_EQ(cpuinfo_processors(), online_cpus());
}

TEST(Smp, PinnedThreadRunsOnItsCpuAndOfflineMasksAreRefused)
{
	int cpus = online_cpus();
	for (int cpu = 0; cpu < cpus; cpu++) {
		pin(cpu);
		for (volatile int i = 0; i < 100000; i++) {
		}
		EXPECT_EQ(sched_getcpu(), cpu);
	}
	cpu_set_t none;
	CPU_ZERO(&none);
	CPU_SET(31, &none);
	errno = 0;
	EXPECT_EQ(sched_setaffinity(0, sizeof(none), &none), -1);
	EXPECT_EQ(errno, EINVAL);
	cpu_set_t all;
	CPU_ZERO(&all);
	for (int cpu = 0; cpu < cpus; cpu++)
		CPU_SET(cpu, &all);
	EXPECT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

// A thread on CPU 1 that writes to the page whenever asked; whether the write faulted.
struct writer {
	std::atomic<int> asked{0}, done{0};
	std::atomic<bool> stop{false};
	volatile unsigned char *page = nullptr;
	std::atomic<int> faults{0};
};
writer w;
thread_local sigjmp_buf fault_jump;

void on_segv(int) { siglongjmp(fault_jump, 1); }

void *write_loop(void *)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(1, &set);
	sched_setaffinity(0, sizeof(set), &set);
	int seen = 0;
	while (!w.stop.load()) {
		int a = w.asked.load();
		if (a == seen) {
			sched_yield();
			continue;
		}
		seen = a;
		if (sigsetjmp(fault_jump, 1) == 0)
			w.page[0] = (unsigned char)a;
		else
			w.faults++;
		w.done.store(a);
	}
	return nullptr;
}

// Asks the thread to write once and waits for it.
void remote_write()
{
	int n = w.asked.load() + 1;
	w.asked.store(n);
	while (w.done.load() != n)
		sched_yield();
}

TEST(Smp, ProtectionChangesReachOtherCpusAtOnce)
{
	if (online_cpus() < 2)
		GTEST_SKIP() << "one CPU";
	struct sigaction sa = {};
	sa.sa_handler = on_segv;
	ASSERT_EQ(sigaction(SIGSEGV, &sa, nullptr), 0);
	pin(0);
	pthread_t t;
	ASSERT_EQ(pthread_create(&t, nullptr, write_loop, nullptr), 0);

	const int rounds = 50;
	for (int i = 0; i < rounds; i++) {
		void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(p, MAP_FAILED);
		w.page = (volatile unsigned char *)p;
		// The thread's CPU now holds the writable translation.
		remote_write();
		remote_write();
		int before = w.faults.load();
		if (i % 2) {
			ASSERT_EQ(mprotect(p, 4096, PROT_READ), 0);
		} else {
			ASSERT_EQ(munmap(p, 4096), 0);
		}
		remote_write();
		EXPECT_EQ(w.faults.load(), before + 1) << (i % 2 ? "mprotect" : "munmap") << " round " << i;
		if (i % 2)
			munmap(p, 4096);
	}
	w.stop.store(true);
	pthread_join(t, nullptr);
	signal(SIGSEGV, SIG_DFL);
	EXPECT_EQ(w.faults.load(), rounds);
}

}  // namespace
