// Descriptor tables: lowest-free allocation with the next_fd hint, growth steps and the
// nr_open ceiling, duplication through dup/dup2/dup3/fcntl, close, and the copy at fork.
#include "file_world.h"

#include <quorv/errno.h>
#include <quorv/syscalls.h>

namespace {

const file_operations plain_fops = {};

class FdtableTest : public FileTest {};

TEST_F(FdtableTest, DupfdGrowsTableInPowerOfTwoSteps)
{
	dentry *d = make_file(&plain_fops);
	ASSERT_EQ(open_fd(d), 0);
	EXPECT_EQ(table()->max_fds, 32u);
	file *f0 = fcheck_files(current->files, 0);

	// Descriptor 32 is the first that does not fit in 32 slots, and growth goes straight to 256.
	// Later steps double: 256 needs 512, 1000 fits in 1024, and 1024 needs 2048.
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 32), 32);
	EXPECT_EQ(table()->max_fds, 256u);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 256), 256);
	EXPECT_EQ(table()->max_fds, 512u);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 1000), 1000);
	EXPECT_EQ(table()->max_fds, 1024u);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 1024), 1024);
	EXPECT_EQ(table()->max_fds, 2048u);

	// Every copy names the same file, and the old slots survived each growth.
	for (unsigned fd : {0u, 32u, 256u, 1000u, 1024u})
		EXPECT_EQ(fcheck_files(current->files, fd), f0) << fd;
	// One reference for each of the descriptors 0, 32, 256, 1000 and 1024; growing the table moves
	// pointers and takes none.
	EXPECT_EQ(f0->f_count.counter, 5);
}

TEST_F(FdtableTest, NrOpenCeilingRoundsUpAndIsConsultedOnlyOnGrowth)
{
	// The ceiling of 100 yields a table of 128 slots. Descriptor 127 is therefore granted although
	// it is above 100, because it needs no growth; 128 does need it and is refused.
	int saved = sysctl_nr_open;
	sysctl_nr_open = 100;
	dentry *d = make_file(&plain_fops);
	ASSERT_EQ(open_fd(d), 0);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 60), 60);
	EXPECT_EQ(table()->max_fds, 128u);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 127), 127);
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 128), -EMFILE);
	EXPECT_EQ(sys_dup2(0, 200), -EBADF) << "a growth refusal reads as a bad descriptor";
	sysctl_nr_open = saved;
}

TEST_F(FdtableTest, NofileLimitCountsDescriptorsNotSlots)
{
	current->signal->rlim[RLIMIT_NOFILE].rlim_cur = 64;
	dentry *d = make_file(&plain_fops);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(open_fd(d), i);
	// The table grew when descriptor 32 was opened and has 192 free slots, yet the limit of 64
	// still stops the next open.
	EXPECT_EQ(table()->max_fds, 256u);
	EXPECT_EQ(open_fd(d), -EMFILE) << "the 65th open";
	// A starting number at the limit is a bad argument, unlike running out of descriptors during
	// the search, which gives -EMFILE.
	EXPECT_EQ(sys_fcntl(0, F_DUPFD, 64), -EINVAL) << "F_DUPFD at the limit";
	EXPECT_EQ(sys_dup2(0, 100), -EBADF);
}

TEST_F(FdtableTest, ForkSharesOrCopiesAndExitDrops)
{
	dentry *d = make_file(&plain_fops);
	ASSERT_EQ(open_fd(d), 0);
	file *f = fcheck_files(current->files, 0);
	task_struct child{};
	spin_lock_init(&child.alloc_lock);
	// Sharing adds a reference to the table only. The copy made further down takes one on each
	// open file instead, so f goes from 1 to 2.
	ASSERT_EQ(copy_files(FORK_SHARE_FILES, &child), 0);
	EXPECT_EQ(child.files, current->files);
	EXPECT_EQ(current->files->count.counter, 2);
	exit_files(&child);
	EXPECT_EQ(child.files, nullptr);
	EXPECT_EQ(current->files->count.counter, 1);

	ASSERT_EQ(copy_files(0, &child), 0);
	EXPECT_NE(child.files, current->files);
	EXPECT_EQ(f->f_count.counter, 2);
	exit_files(&child);
	EXPECT_EQ(f->f_count.counter, 1);

	// A shared table is replaced by a private copy on unshare.
	__atomic_add_fetch(&current->files->count.counter, 1, __ATOMIC_RELAXED);
	// The extra count above stands for a second user of the table; with a single user there would
	// be nothing to unshare.
	files_struct *displaced = nullptr;
	files_struct *shared = current->files;
	ASSERT_EQ(unshare_files(&displaced), 0);
	EXPECT_EQ(displaced, shared);
	EXPECT_NE(current->files, shared);
	EXPECT_EQ(fcheck_files(current->files, 0), f);
	// Two references remain on the old table: the one current held before the switch and the one
	// added by hand.
	put_files_struct(displaced);
	put_files_struct(displaced);
}

TEST_F(FdtableTest, AllocFdFollowsNextFdHint)
{
	dentry *d = make_file(&plain_fops);
	for (int i = 0; i <= 20; i++)
		ASSERT_EQ(open_fd(d), i);
	EXPECT_EQ(current->files->next_fd, 21);
	int fd = alloc_fd(30, 0);
	EXPECT_EQ(fd, 30);
	EXPECT_EQ(current->files->next_fd, 21) << "a start above the hint leaves it";
	put_unused_fd(30);
	// The search starts at the larger of the requested start and the hint: 10 is below 21, so it
	// begins at 21. Since the start was not above the hint, the hint moves on to 22.
	fd = alloc_fd(10, 0);
	EXPECT_EQ(fd, 21);
	EXPECT_EQ(current->files->next_fd, 22);
	put_unused_fd(21);

	// A closed descriptor lowers the hint and is reused first.
	EXPECT_EQ(sys_close(5), 0);
	EXPECT_EQ(current->files->next_fd, 5);
	EXPECT_EQ(open_fd(d), 5);
}

TEST_F(FdtableTest, DupFamilyRules)
{
	dentry *d = make_file(&plain_fops);
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(open_fd(d), i);
	// Descriptors 0 to 9 are taken, so the first free one from 5 upwards is 10.
	EXPECT_EQ(sys_fcntl(3, F_DUPFD, 5), 10);
	// With equal numbers dup2 only checks that the descriptor is open, while dup3 refuses the
	// call.
	EXPECT_EQ(sys_dup2(3, 3), 3);
	EXPECT_EQ(sys_dup2(20, 20), -EBADF);
	EXPECT_EQ(sys_dup3(3, 3, 0), -EINVAL);
	EXPECT_EQ(sys_dup3(3, 4, 1), -EINVAL);
	EXPECT_EQ(sys_dup2(20, 4), -EBADF);
	EXPECT_EQ(sys_dup(11), -EBADF);
	EXPECT_EQ(sys_dup(2), 11);

	// dup2 onto an open descriptor closes what was there.
	file *old4 = fcheck_files(current->files, 4);
	int before = old4->f_count.counter;
	EXPECT_EQ(sys_dup2(3, 4), 4);
	EXPECT_EQ(old4->f_count.counter, before - 1);
	EXPECT_EQ(fcheck_files(current->files, 4), fcheck_files(current->files, 3));

	// A slot reserved by an open in progress is busy.
	int reserved = alloc_fd(0, 0);
	// Descriptors 0 to 11 are in use. alloc_fd marks 12 as taken but installs no file, which is
	// the state dup2 must not overwrite.
	ASSERT_EQ(reserved, 12);
	EXPECT_EQ(sys_dup2(3, reserved), -EBUSY);
	put_unused_fd(reserved);

	// Close-on-exec through dup3, F_DUPFD_CLOEXEC and F_SETFD.
	EXPECT_EQ(sys_dup3(3, 30, O_CLOEXEC), 30);
	EXPECT_EQ(sys_fcntl(30, F_GETFD, 0), FD_CLOEXEC);
	// Close-on-exec belongs to the descriptor, not the file: 30 has it while 3, naming the same
	// file, does not.
	EXPECT_EQ(sys_fcntl(3, F_GETFD, 0), 0);
	int c = (int)sys_fcntl(3, F_DUPFD_CLOEXEC, 0);
	// The slot given back above is again the lowest free one; descriptor 30 lies beyond it and has
	// no effect.
	EXPECT_EQ(c, 12);
	EXPECT_EQ(sys_fcntl(c, F_GETFD, 0), FD_CLOEXEC);
	EXPECT_EQ(sys_fcntl(c, F_SETFD, 0), 0);
	EXPECT_EQ(sys_fcntl(c, F_GETFD, 0), 0);

	EXPECT_EQ(sys_close(30), 0);
	EXPECT_EQ(sys_close(30), -EBADF);
	EXPECT_EQ(sys_close(100000), -EBADF);
	EXPECT_EQ(sys_fcntl(3, 9999, 0), -EINVAL);
	EXPECT_EQ(sys_fcntl(99, F_GETFL, 0), -EBADF);
}

TEST_F(FdtableTest, ForkCopyTakesReferencesAndFreesReservedSlots)
{
	dentry *d = make_file(&plain_fops);
	ASSERT_EQ(open_fd(d), 0);
	// Descriptor 40 pushes the table past its first 32 slots, so the copy has to allocate a larger
	// one too.
	ASSERT_EQ(sys_fcntl(0, F_DUPFD, 40), 40);
	int reserved = alloc_fd(0, 0);
	ASSERT_EQ(reserved, 1);
	file *f = fcheck_files(current->files, 0);
	EXPECT_EQ(f->f_count.counter, 2);

	int err = 0;
	files_struct *child = dup_fd(current->files, &err);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->fdt->max_fds, 256u);
	// Two descriptors in the parent and two in the child name the file. Putting the child's table
	// drops its two again.
	EXPECT_EQ(f->f_count.counter, 4);
	EXPECT_EQ(fcheck_files(child, 40), f);
	EXPECT_FALSE(fd_is_open(1, child->fdt)) << "a slot still being opened is free in the child";
	EXPECT_TRUE(fd_is_open(40, child->fdt));
	put_files_struct(child);
	EXPECT_EQ(f->f_count.counter, 2);
	// No file was installed here, so the number is given back directly rather than closed.
	put_unused_fd((unsigned)reserved);
}

TEST_F(FdtableTest, FileLimitRefusesWithoutAdminCapability)
{
	dentry *d = make_file(&plain_fops);
	int saved = files_stat.max_files;
	ASSERT_EQ(open_fd(d), 0);
	// The fast per-CPU reading decides first; at a limit of 0 it is reached whatever it lags.
	files_stat.max_files = 0;
	host_set_capable(false);
	// The same refusal has two forms: get_empty_filp returns null, and opening turns that into
	// -ENFILE.
	EXPECT_EQ(get_empty_filp(), nullptr);
	file *f = open_file(d, O_RDONLY);
	EXPECT_EQ(f, ERR_PTR(-ENFILE));
	host_set_capable(true);
	// The limit is still 0; the capability alone lets this allocation through.
	f = get_empty_filp();
	EXPECT_NE(f, nullptr);
	// This file was never opened, so it is handed back with put_filp rather than fput.
	put_filp(f);
	files_stat.max_files = saved;
}

}  // namespace
