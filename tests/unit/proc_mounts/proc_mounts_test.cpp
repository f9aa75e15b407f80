// The /proc views of a mount name space, read through seq_file as a reader of /proc would:
// mounts, mountinfo (with bind and propagation state) and mountstats, and what a container
// reader is shown.
#include "../mount/vfs_world.h"

#include <quorv/errno.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

#include <cstdio>

namespace {

// A real instance always has operations, if only the empty table.
const super_operations no_sops = {};

class ProcMountsTest : public MountTest {
protected:
	void SetUp() override
	{
		MountTest::SetUp();
		root_sb->s_op = &no_sops;
	}

	// The whole text of one view for a reader rooted at root.
	std::string read_view(const seq_operations *op, path root)
	{
		file f{};
		EXPECT_EQ(seq_open(&f, op), 0);
		proc_mounts pm{};
		pm.m = static_cast<seq_file *>(f.private_data);
		pm.ns = ns;
		pm.root = root;
		pm.m->private_ = &pm;
		std::string out;
		char buf[64];  // small reads: records cross read boundaries
		for (;;) {
			ssize_t n = seq_read(&f, buf, sizeof(buf), &f.f_pos);
			EXPECT_GE(n, 0);
			if (n <= 0)
				break;
			out.append(buf, (size_t)n);
		}
		seq_release(nullptr, &f);
		return out;
	}

	std::string read_view(const seq_operations *op) { return read_view(op, path{root_mnt, root_sb->s_root}); }

	vfsmount *mount_at(const char *name, const char *dev, super_block *sb = nullptr)
	{
		dentry *dir = w.make_dentry(root_sb, root_sb->s_root, name);
		vfsmount *m = sb ? w.make_mount(sb, dev) : new_fs_mount(dev);
		if (!m->mnt_sb->s_op)
			m->mnt_sb->s_op = &no_sops;
		EXPECT_EQ(mount_on(m, root_mnt, dir), 0);
		host_vfs_bind_name((std::string("/") + name).c_str(), path{m, m->mnt_root});
		return m;
	}
};

// Options a file system adds after the generic ones.
int show_size_option(seq_file *m, vfsmount *) { return seq_puts(m, ",size=1k"); }
const super_operations opts_sops = {.show_options = show_size_option};

TEST_F(ProcMountsTest, MountsListsEachMountWithEscapedNamesAndOptions)
{
	vfsmount *m = mount_at("a dir", "my\tdev");
	m->mnt_sb->s_flags |= MS_SYNCHRONOUS | MS_MANDLOCK;
	m->mnt_sb->s_op = &opts_sops;
	m->mnt_flags |= MNT_NOSUID | MNT_NODEV;
	vfsmount *ro = mount_at("ro", "rodev");
	ro->mnt_flags |= MNT_READONLY;

	EXPECT_EQ(read_view(&mounts_op), "rootdev / testfs rw 0 0\n"
					 "my\\011dev /a\\040dir testfs rw,sync,mand,nosuid,nodev,relatime,size=1k 0 0\n"
					 "rodev /ro testfs ro,relatime 0 0\n");
}

TEST_F(ProcMountsTest, InternalInstancesAndMountsOutsideTheRootAreLeftOut)
{
	// Internal instances cannot be grafted: mark one after the fact.
	vfsmount *internal = mount_at("internal", "pseudo");
	internal->mnt_sb->s_flags |= MS_NOUSER;
	vfsmount *m = mount_at("jail", "jaildev");
	dentry *inner = w.make_dentry(m->mnt_sb, m->mnt_root, "inner");
	vfsmount *in = w.make_mount(w.make_sb(type), "innerdev");
	in->mnt_sb->s_op = &no_sops;
	ASSERT_EQ(mount_on(in, m, inner), 0);

	// d_path names from the task's root: move the task into the jail.
	path saved = init_fs.root;
	init_fs.root = path{m, m->mnt_root};
	EXPECT_EQ(read_view(&mounts_op, init_fs.root), "jaildev / testfs rw,relatime 0 0\n"
							"innerdev /inner testfs rw,relatime 0 0\n");
	EXPECT_EQ(read_view(&mountstats_op, init_fs.root),
		  "device jaildev mounted on / with fstype testfs\n"
		  "device innerdev mounted on /inner with fstype testfs\n");
	init_fs.root = saved;

	// mountinfo names from the reader's root and leaves out what lies outside it.
	std::string info = read_view(&mountinfo_op, path{m, m->mnt_root});
	EXPECT_EQ(info.find("rootdev"), std::string::npos) << info;
	// An internal instance outside it too, though its name reaches the global root.
	EXPECT_EQ(info.find("pseudo"), std::string::npos) << info;
	EXPECT_NE(info.find(" / / rw,relatime - testfs jaildev rw\n"), std::string::npos) << info;
	EXPECT_NE(info.find(" / /inner rw,relatime - testfs innerdev rw\n"), std::string::npos) << info;
}

TEST_F(ProcMountsTest, MountinfoShowsIdsBindRootsAndPropagation)
{
	vfsmount *src = mount_at("src", "srcdev");
	dentry *sub = w.make_dentry(src->mnt_sb, src->mnt_root, "sub");
	host_vfs_bind_name("/src/sub", path{src, sub});
	dentry *bind_dir = w.make_dentry(root_sb, root_sb->s_root, "bind2");
	host_vfs_bind_name("/bind2", path{root_mnt, bind_dir});

	ASSERT_EQ(do_mount(nullptr, const_cast<char *>("/src"), nullptr, MS_SHARED, nullptr), 0);
	ASSERT_EQ(do_mount(const_cast<char *>("/src/sub"), const_cast<char *>("/bind2"), nullptr, MS_BIND, nullptr), 0);
	path p = {root_mnt, bind_dir};
	vfsmount *b = lookup_mnt(&p);
	ASSERT_NE(b, nullptr);
	host_vfs_bind_name("/bind2", path{b, b->mnt_root});
	ASSERT_EQ(do_mount(nullptr, const_cast<char *>("/bind2"), nullptr, MS_SLAVE, nullptr), 0);

	unsigned sdev = src->mnt_sb->s_dev;
	char expect[256];
	std::string info = read_view(&mountinfo_op);
	snprintf(expect, sizeof(expect), "%d %d %u:%u / /src rw,relatime shared:%d - testfs srcdev rw\n", src->mnt_id,
		 root_mnt->mnt_id, MAJOR(sdev), MINOR(sdev), src->mnt_group_id);
	EXPECT_NE(info.find(expect), std::string::npos) << info;
	// The bind shows the subtree it exposes as its root, and its master's group.
	snprintf(expect, sizeof(expect), "%d %d %u:%u /sub /bind2 rw,relatime master:%d - testfs srcdev rw\n",
		 b->mnt_id, root_mnt->mnt_id, MAJOR(sdev), MINOR(sdev), src->mnt_group_id);
	EXPECT_NE(info.find(expect), std::string::npos) << info;
	mntput(b);

	ASSERT_EQ(do_mount(nullptr, const_cast<char *>("/src"), nullptr, MS_UNBINDABLE, nullptr), 0);
	EXPECT_NE(read_view(&mountinfo_op).find(" / /src rw,relatime unbindable - testfs srcdev rw\n"),
		  std::string::npos);
}

TEST_F(ProcMountsTest, ContainerReadersSeeTypeNamesForHiddenDevices)
{
	file_system_type *hidden = w.make_type("hidefs", FS_MANGLE_PROC);
	super_block *hsb = w.make_sb(hidden);
	mount_at("h", "/dev/sda1", hsb);

	ve_struct ct{};
	ct.veid = 101;
	init_task.ve_task_info.exec_env = &ct;
	std::string mounts = read_view(&mounts_op);
	std::string stats = read_view(&mountstats_op);
	std::string info = read_view(&mountinfo_op);
	init_task.ve_task_info.exec_env = &ve0;

	EXPECT_NE(mounts.find("/dev/hidefs /h hidefs rw,relatime 0 0\n"), std::string::npos) << mounts;
	EXPECT_NE(stats.find("device hidefs mounted on /h with fstype hidefs\n"), std::string::npos) << stats;
	// mountinfo keeps the real device name.
	EXPECT_NE(info.find(" - hidefs /dev/sda1 rw\n"), std::string::npos) << info;
	EXPECT_NE(read_view(&mounts_op).find("/dev/sda1 /h hidefs"), std::string::npos);
}

TEST_F(ProcMountsTest, MountstatsNamesMountsWithoutADevice)
{
	vfsmount *m = mount_at("nodev", "x");
	kfree(const_cast<char *>(m->mnt_devname));
	m->mnt_devname = nullptr;
	std::string stats = read_view(&mountstats_op);
	EXPECT_NE(stats.find("no device mounted on /nodev with fstype testfs\n"), std::string::npos) << stats;
	EXPECT_NE(read_view(&mounts_op).find("none /nodev testfs"), std::string::npos);
}

}  // namespace
