// Terminals from user mode: what is written to a pseudo-terminal's master reaches the reader
// of its slave through the flip buffers, as a driver's received bytes reach a shell.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// A pair on a devpts mount of its own: the archive has no device nodes.
class Pty : public ::testing::Test {
protected:
	const std::string dir_ = "/tmp/tty_test";
	const std::string ptmx_ = dir_ + "/ptmx";
	const std::string pts_ = dir_ + "/pts";
	int master_ = -1, slave_ = -1;

	void SetUp() override
	{
		mkdir(dir_.c_str(), 0755);
		mkdir(pts_.c_str(), 0755);
		ASSERT_EQ(mknod(ptmx_.c_str(), S_IFCHR | 0666, makedev(5, 2)), 0) << strerror(errno);
		ASSERT_EQ(mount("devpts", pts_.c_str(), "devpts", 0, nullptr), 0) << strerror(errno);
		master_ = open(ptmx_.c_str(), O_RDWR | O_NOCTTY);
		ASSERT_GE(master_, 0) << strerror(errno);
		int index = -1, unlock = 0;
		ASSERT_EQ(ioctl(master_, TIOCGPTN, &index), 0);
		ASSERT_EQ(ioctl(master_, TIOCSPTLCK, &unlock), 0);
		slave_ = open((pts_ + "/" + std::to_string(index)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
		ASSERT_GE(slave_, 0) << strerror(errno);
		termios t;
		ASSERT_EQ(tcgetattr(slave_, &t), 0);
		cfmakeraw(&t);
		ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
	}

	void TearDown() override
	{
		if (slave_ >= 0)
			close(slave_);
		if (master_ >= 0)
			close(master_);
		umount(pts_.c_str());
		unlink(ptmx_.c_str());
		rmdir(pts_.c_str());
		rmdir(dir_.c_str());
	}
};

// The calling thread on one CPU; where that CPU is not online, it stays where it may run.
void pin(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Every byte reaches a reader that polls with non-blocking reads, with no later write to
// carry it along: each read first runs the delivery that is due, and a write coming in the
// middle of that must still get its own. Where there are several CPUs, the writer runs on
// CPU 0 and the reader on CPU 1, so that the two meet there.
TEST_F(Pty, EveryWriteReachesAPollingReader)
{
	constexpr int kWrites = 500;
	cpu_set_t before;
	ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
	pin(0);
	std::atomic<int> received{0};
	std::atomic<bool> stop{false};
	std::thread reader([&] {
		pin(1);
		unsigned char c;
		while (!stop.load())
			if (read(slave_, &c, 1) == 1)
				received.fetch_add(1);
	});
	int lost = -1;
	unsigned jitter = 1;
	for (int i = 0; i < kWrites && lost < 0; i++) {
		// Each write at another point of the reader's loop.
		jitter = jitter * 1103515245 + 12345;
		for (unsigned spin = (jitter >> 16) % 4096; spin; spin--)
			__asm__ __volatile__("" : : : "memory");
		unsigned char c = (unsigned char)i;
		if (write(master_, &c, 1) != 1) {
			ADD_FAILURE() << "write " << i << ": " << strerror(errno);
			break;
		}
		// A delivery waits one tick at most; ten seconds is a byte that stays behind.
		for (double end = now() + 10; received.load() != i + 1; sched_yield()) {
			if (now() > end) {
				lost = i;
				break;
			}
		}
	}
	stop.store(true);
	reader.join();
	sched_setaffinity(0, sizeof(before), &before);
	EXPECT_EQ(lost, -1) << "byte " << lost << " stayed in the slave's buffer";
	EXPECT_EQ(received.load(), lost < 0 ? kWrites : lost);
}

}  // namespace
