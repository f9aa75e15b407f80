// The last release of an open file: the order of its steps, and the container charge a file
// carries from creation to release; the terminal hangup call's privilege.
#include <string>
#include <vector>

#include "file_world.h"

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/syscalls.h>

namespace {

std::vector<std::string> steps;

int record_fasync(int fd, file *, int on)
{
	steps.push_back("fasync " + std::to_string(fd) + " " + std::to_string(on));
	return 0;
}

int record_release(inode *, file *f)
{
	steps.push_back(std::string("release, linked ") + (list_empty(&f->f_u.fu_list) ? "no" : "yes"));
	return 0;
}

const file_operations recording_fops = {
	.release = record_release,
	.fasync = record_fasync,
};

class FileReleaseTest : public FileTest {
protected:
	void SetUp() override
	{
		FileTest::SetUp();
		steps.clear();
		saved_exec = current->exec_ub;
		saved_bc = current->task_bc;
	}
	void TearDown() override
	{
		current->exec_ub = saved_exec;
		current->task_bc = saved_bc;
		FileTest::TearDown();
	}
	// A container beancounter on the stack, held by the test so that it is never freed.
	void make_ub(unsigned long files)
	{
		ub.ub_magic = UB_MAGIC;
		ub.ub_refcount.counter = 1;
		spin_lock_init(&ub.ub_lock);
		for (int r = 0; r < UB_RESOURCES; r++)
			ub.ub_parms[r].barrier = ub.ub_parms[r].limit = UB_MAXVALUE;
		ub.ub_parms[UB_NUMFILE].barrier = ub.ub_parms[UB_NUMFILE].limit = files;
		ub.ub_parms[UB_NUMPROC].held = 1;
		ub_init_task_bc(&current->task_bc);
		current->task_bc.task_ub = &ub;
		current->exec_ub = &ub;
	}

	user_beancounter ub{};
	user_beancounter *saved_exec = nullptr;
	task_beancounter saved_bc{};
};

TEST_F(FileReleaseTest, LastPutReleasesInOrder)
{
	dentry *d = make_file(&recording_fops);
	file *f = open_file(d, O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	f->f_flags |= FASYNC;
	__atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED);
	fput(f);
	EXPECT_TRUE(steps.empty()) << "released while referenced";
	fput(f);
	// Asynchronous notification is turned off, then the release runs while the file is still
	// on its super block's list.
	EXPECT_EQ(steps, (std::vector<std::string>{"fasync -1 0", "release, linked yes"}));
}

TEST_F(FileReleaseTest, NeverOpenedFileSkipsTheRelease)
{
	file *f = get_empty_filp();
	ASSERT_NE(f, nullptr);
	put_filp(f);
	EXPECT_TRUE(steps.empty());
}

TEST_F(FileReleaseTest, ContainerFileIsChargedUntilReleased)
{
	make_ub(1000);
	dentry *d = make_file(&recording_fops);
	long host_files = get_nr_files();
	file *f = open_file(d, O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(f->f_ub, &ub);
	EXPECT_EQ(ub.ub_parms[UB_NUMFILE].held, 16u);  // a precharge, one of it used
	EXPECT_EQ(current->task_bc.file_precharged, 15u);
	EXPECT_EQ(get_nr_files(), host_files) << "a container's file counted as the host's";
	int refs = ub.ub_refcount.counter;

	// Back to the reserve, which at 1 << quantum files keeps half of them.
	fput(f);
	EXPECT_EQ(current->task_bc.file_precharged, 8u);
	EXPECT_EQ(ub.ub_parms[UB_NUMFILE].held, 8u);
	EXPECT_EQ(ub.ub_refcount.counter, refs - 8);
	ub_task_uncharge(current);
	EXPECT_EQ(ub.ub_parms[UB_NUMFILE].held, 0u);
	EXPECT_EQ(ub.ub_parms[UB_KMEMSIZE].held, 0u);
	EXPECT_EQ(ub.ub_refcount.counter, 1);
}

TEST_F(FileReleaseTest, ContainerLimitRefusesTheOpen)
{
	make_ub(0);
	dentry *d = make_file(&recording_fops);
	file *f = open_file(d, O_RDONLY);
	EXPECT_EQ(f, ERR_PTR(-ENFILE));
	EXPECT_EQ(ub.ub_parms[UB_NUMFILE].held, 0u);
	EXPECT_EQ(ub.ub_parms[UB_KMEMSIZE].held, 0u);
	EXPECT_EQ(ub.ub_refcount.counter, 1);
	EXPECT_TRUE(steps.empty());
}

TEST_F(FileReleaseTest, VhangupNeedsTtyConfigCapability)
{
	host_set_capable(false);
	EXPECT_EQ(sys_vhangup(), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(sys_vhangup(), 0);
}

}  // namespace
