// Pipes: data through the ring, merging and buffer limits, end of file, broken pipes,
// non-blocking ends, the queued-bytes query, polling, and FIFOs opened through the open path.
#include "capable_host.h"
#include "fake_machine.h"

#include <quorv/mm.h>
#include "ramfs_world.h"
#include "slab_host.h"

#include <string>

#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/signal.h>
#include <quorv/ioctl.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/poll.h>
#include <quorv/rcupdate.h>
#include <quorv/syscalls.h>

#include <asm/ioctls.h>

namespace {

// A ramfs root for FIFOs, pipefs mounted, and a fresh descriptor table.
class PipeWorld : public RamfsWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
		ramfs_up(0);
		host_set_capable(true);
		ASSERT_EQ(init_pipe_fs(), 0);
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
		sigdelset(&current->pending.signal, SIGPIPE);
	}
	void TearDown() override
	{
		sigdelset(&current->pending.signal, SIGPIPE);
		files_struct *f = current->files;
		current->files = saved_files;
		unsigned long saved_mapnr = hide_frames();
		put_files_struct(f);
		exit_pipe_fs();
		ramfs_down();
		max_mapnr = saved_mapnr;
	}
	// The simulated memory map has no descriptors for host memory below the RAM, so bit waits
	// on host words (inodes going away) must not take them for frames.
	static unsigned long hide_frames()
	{
		unsigned long saved = max_mapnr;
		max_mapnr = 0;
		return saved;
	}
	static long close_fd(int fd)
	{
		unsigned long saved = hide_frames();
		long ret = sys_close((unsigned)fd);
		max_mapnr = saved;
		return ret;
	}
	static void put(file *f)
	{
		unsigned long saved = hide_frames();
		fput(f);
		max_mapnr = saved;
	}
	fdtable *table() { return current->files->fdt; }
	files_struct *saved_files = nullptr;
};

class PipeTest : public PipeWorld {
protected:
	void make_pipe(int flags = 0)
	{
		int fds[2] = {-1, -1};
		ASSERT_EQ(sys_pipe2(fds, flags), 0);
		rfd = fds[0];
		wfd = fds[1];
	}

	file *at(int fd) { return table()->fd[fd]; }
	pipe_inode_info *pipe() { return at(rfd)->f_path.dentry->d_inode->i_pipe; }

	int queued(int fd)
	{
		int n = -1;
		EXPECT_EQ(at(fd)->f_op->unlocked_ioctl(at(fd), FIONREAD, (unsigned long)&n), 0);
		return n;
	}

	int rfd = -1, wfd = -1;
};

TEST_F(PipeTest, WriteThenReadInPiecesAndMergedSmallWrites)
{
	make_pipe();
	EXPECT_EQ(rfd, 0);
	EXPECT_EQ(wfd, 1);
	EXPECT_EQ(sys_write(wfd, "0123456789", 10), 10);
	EXPECT_EQ(sys_write(wfd, "abcdefghij", 10), 10);
	EXPECT_EQ(pipe()->nrbufs, 1u) << "two small writes share one buffer";
	EXPECT_EQ(queued(rfd), 20);

	char buf[32] = {};
	EXPECT_EQ(sys_read(rfd, buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), "0123");
	EXPECT_EQ(sys_read(rfd, buf, sizeof(buf)), 16);
	EXPECT_EQ(std::string(buf, 16), "456789abcdefghij");
	EXPECT_EQ(pipe()->nrbufs, 0u);
	EXPECT_NE(pipe()->tmp_page, nullptr) << "the emptied page is kept for the next write";

	// The wrong direction on each end.
	EXPECT_EQ(sys_read(wfd, buf, 1), -EBADF);
	EXPECT_EQ(sys_write(rfd, "x", 1), -EBADF);
	EXPECT_EQ(close_fd(rfd), 0);
	EXPECT_EQ(close_fd(wfd), 0);
}

TEST_F(PipeTest, PageSizedWritesFillTheRingThenWouldBlock)
{
	make_pipe(O_NONBLOCK);
	std::string page(4096, 'p');
	EXPECT_EQ(sys_write(wfd, "0123456789", 10), 10);
	EXPECT_EQ(sys_write(wfd, page.data(), page.size()), 4096);
	EXPECT_EQ(pipe()->nrbufs, 2u) << "a full page never merges into a partly used one";
	EXPECT_EQ(queued(wfd), 4106);
	for (int i = 2; i < PIPE_BUFFERS; i++)
		ASSERT_EQ(sys_write(wfd, page.data(), page.size()), 4096) << i;
	EXPECT_EQ(sys_write(wfd, page.data(), page.size()), -EAGAIN);
	EXPECT_EQ(pipe_poll(at(wfd), nullptr) & POLLOUT, 0u);

	// A large write stops where the ring is full and reports what it took.
	std::string big(3 * 4096, 'b');
	char sink[4096];
	// Reads run on across buffers: two page reads empty the first two and part of the third.
	ASSERT_EQ(sys_read(rfd, sink, sizeof(sink)), 4096);
	ASSERT_EQ(sys_read(rfd, sink, sizeof(sink)), 4096);
	EXPECT_EQ(queued(rfd), 4106 + 14 * 4096 - 2 * 4096);
	EXPECT_EQ(sys_write(wfd, big.data(), big.size()), 2 * 4096);
	EXPECT_EQ(pipe()->nrbufs, (unsigned)PIPE_BUFFERS);
	EXPECT_EQ(close_fd(rfd), 0);
	EXPECT_EQ(close_fd(wfd), 0);
}

TEST_F(PipeTest, EndOfFileAfterLastWriterAndWouldBlockBefore)
{
	make_pipe(O_NONBLOCK);
	char buf[8];
	EXPECT_EQ(sys_read(rfd, buf, sizeof(buf)), -EAGAIN);
	EXPECT_EQ(pipe_poll(at(rfd), nullptr), 0u);
	EXPECT_EQ(sys_write(wfd, "tail", 4), 4);
	EXPECT_EQ(pipe_poll(at(rfd), nullptr), (unsigned)(POLLIN | POLLRDNORM));
	EXPECT_EQ(close_fd(wfd), 0);
	EXPECT_EQ(pipe_poll(at(rfd), nullptr), (unsigned)(POLLIN | POLLRDNORM | POLLHUP));
	EXPECT_EQ(sys_read(rfd, buf, sizeof(buf)), 4) << "queued data outlives the writer";
	EXPECT_EQ(sys_read(rfd, buf, sizeof(buf)), 0);
	EXPECT_EQ(close_fd(rfd), 0);
}

TEST_F(PipeTest, WriteWithNoReaderRaisesSigpipeAndFails)
{
	make_pipe();
	EXPECT_EQ(close_fd(rfd), 0);
	EXPECT_EQ(pipe_poll(at(wfd), nullptr), (unsigned)(POLLOUT | POLLWRNORM | POLLERR));
	EXPECT_FALSE(sigismember(&current->pending.signal, SIGPIPE));
	EXPECT_EQ(sys_write(wfd, "x", 1), -EPIPE);
	EXPECT_TRUE(sigismember(&current->pending.signal, SIGPIPE));
	EXPECT_EQ(close_fd(wfd), 0);
}

TEST_F(PipeTest, FlagsAndNames)
{
	int fds[2];
	EXPECT_EQ(sys_pipe2(fds, 0x1), -EINVAL);
	EXPECT_EQ(sys_pipe2(fds, O_NONBLOCK | 0x40), -EINVAL);

	make_pipe(O_NONBLOCK | O_CLOEXEC);
	EXPECT_TRUE(at(rfd)->f_flags & O_NONBLOCK);
	EXPECT_TRUE(at(wfd)->f_flags & O_NONBLOCK);
	EXPECT_EQ(at(rfd)->f_flags & O_ACCMODE, (unsigned)O_RDONLY);
	EXPECT_EQ(at(wfd)->f_flags & O_ACCMODE, (unsigned)O_WRONLY);
	EXPECT_TRUE(FD_ISSET(rfd, table()->close_on_exec));
	EXPECT_TRUE(FD_ISSET(wfd, table()->close_on_exec));
	EXPECT_EQ(at(rfd)->f_path.dentry, at(wfd)->f_path.dentry);

	inode *i = at(wfd)->f_path.dentry->d_inode;
	EXPECT_TRUE(S_ISFIFO(i->i_mode));
	char buf[64];
	char *name = pipefs_dname(at(wfd)->f_path.dentry, buf, sizeof(buf));
	EXPECT_EQ(std::string(name), "pipe:[" + std::to_string(i->i_ino) + "]");
	EXPECT_EQ(name + strlen(name) + 1, buf + sizeof(buf));
	EXPECT_TRUE(IS_ERR(pipefs_dname(at(wfd)->f_path.dentry, buf, 4)));

	int n;
	EXPECT_EQ(at(rfd)->f_op->unlocked_ioctl(at(rfd), 0x5401, (unsigned long)&n), -EINVAL);
	EXPECT_EQ(close_fd(rfd), 0);
	EXPECT_EQ(close_fd(wfd), 0);

}

// Every allocation pipe creation makes can fail; each failure reports its own code and leaves
// no pipe, inode, dentry or file behind.
TEST_F(PipeTest, FailedCreationKeepsNothing)
{
	rcu_barrier();
	const long live = host_kmalloc_live();
	int fds[2] = {-1, -1};
	long ret = -1;
	int fails = 0;
	for (int n = 0; ret && n < 16; n++) {
		// A failure drops an inode, whose bit waits are on host words.
		unsigned long saved = hide_frames();
		host_kmalloc_fail_after(n);
		ret = sys_pipe2(fds, 0);
		host_kmalloc_fail_after(-1);
		rcu_barrier();
		max_mapnr = saved;
		if (!ret)
			break;
		fails++;
		EXPECT_TRUE(ret == -ENFILE || ret == -ENOMEM) << "allocation " << n << ": " << ret;
		EXPECT_EQ(table()->fd[0], nullptr) << "allocation " << n;
		EXPECT_EQ(host_kmalloc_live(), live) << "allocation " << n << " failed and left blocks";
	}
	ASSERT_EQ(ret, 0);
	EXPECT_GE(fails, 5) << "inode, pipe, dentry and both files";
	EXPECT_EQ(close_fd(fds[0]), 0);
	EXPECT_EQ(close_fd(fds[1]), 0);
}

class FifoTest : public PipeWorld {
protected:
	void SetUp() override
	{
		PipeWorld::SetUp();
		ASSERT_EQ(sys_mknod("/fifo", S_IFIFO | 0600, 0), 0);
		fifo = node("/fifo");
	}
	file *open_file(int flags) { return do_filp_open(AT_FDCWD, "/fifo", flags, 0, 0); }
	pipe_inode_info *pipe() { return fifo->i_pipe; }
	inode *fifo = nullptr;
};

TEST_F(FifoTest, NonBlockingEndsAndHangUpOnlyAfterAWriterCame)
{
	EXPECT_EQ(PTR_ERR(open_file(O_WRONLY | O_NONBLOCK)), -ENXIO);
	EXPECT_EQ(pipe(), nullptr) << "a failed open leaves no ring behind";

	file *r = open_file(O_RDONLY | O_NONBLOCK);
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_EQ(r->f_op, &read_pipefifo_fops);
	EXPECT_EQ(pipe_poll(r, nullptr), 0u) << "no hang-up before any writer";

	file *w = open_file(O_WRONLY | O_NONBLOCK);
	ASSERT_FALSE(IS_ERR(w));
	EXPECT_EQ(w->f_op, &write_pipefifo_fops);
	loff_t pos = 0;
	EXPECT_EQ(w->f_op->write(w, "fifo", 4, &pos), 4);
	put(w);
	EXPECT_EQ(pipe_poll(r, nullptr), (unsigned)(POLLIN | POLLRDNORM | POLLHUP));
	char buf[8];
	EXPECT_EQ(r->f_op->read(r, buf, sizeof(buf), &pos), 4);
	EXPECT_EQ(std::string(buf, 4), "fifo");
	EXPECT_EQ(r->f_op->read(r, buf, sizeof(buf), &pos), 0);
	put(r);
	EXPECT_EQ(pipe(), nullptr) << "the ring goes with the last close";
}

TEST_F(FifoTest, ReadWriteOpenNeverBlocksAndCountsBothEnds)
{
	file *rw = open_file(O_RDWR);
	ASSERT_FALSE(IS_ERR(rw));
	EXPECT_EQ(rw->f_op, &rdwr_pipefifo_fops);
	EXPECT_EQ(pipe()->readers, 1u);
	EXPECT_EQ(pipe()->writers, 1u);
	loff_t pos = 0;
	EXPECT_EQ(rw->f_op->write(rw, "loop", 4, &pos), 4);
	file *r = open_file(O_RDONLY);
	ASSERT_FALSE(IS_ERR(r)) << "a writer exists, so a blocking reader gets in";
	EXPECT_EQ(pipe()->readers, 2u);
	char buf[8];
	EXPECT_EQ(r->f_op->read(r, buf, sizeof(buf), &pos), 4);
	put(r);
	put(rw);
	EXPECT_EQ(pipe(), nullptr);
}

}  // namespace
