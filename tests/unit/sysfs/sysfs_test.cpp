// sysfs through the real path walk, dentry and inode caches and open files: the directory tree
// of kobjects (create, duplicate, rename, move, remove), text attributes (snapshots, the page
// limits, poll and notify, retired nodes), groups with is_visible, binary attribute bounds and
// mappings, links read back as relative paths, listing, lookup and attribute changes.
#include "host_kernel.h"
#include "ramfs_world.h"

#include <algorithm>

#include <quorv/dirent.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/fsnotify_backend.h>
#include <quorv/inotify.h>
#include <quorv/kobject.h>
#include <quorv/mm.h>
#include <quorv/mount.h>
#include <quorv/poll.h>
#include <quorv/syscalls.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include "../../../fs/sysfs/sysfs.h"

namespace {

// What the attribute callbacks saw and are to answer.
struct attr_state {
	// SetUp replaces the whole state, so the counts start at 0 in each test.
	int show_calls, store_calls;
	std::string text = "hello\n";
	ssize_t show_fill = -1;  // else: fill the page and return this instead
	size_t stored_len;
	bool stored_terminated;
} st;

ssize_t t_show(kobject *, kobj_attribute *, char *buf)
{
	st.show_calls++;
	if (st.show_fill != -1) {
		// Fills a whole page and leaves no room for a terminator, so the caller has to cut it. The
		// result may also be negative, to play a failing show.
		memset(buf, 'x', 4096);
		return st.show_fill;
	}
	memcpy(buf, st.text.data(), st.text.size());
	return (ssize_t)st.text.size();
}

ssize_t t_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	st.store_calls++;
	st.stored_len = n;
	// Looks one byte past the data. That stays within the page because a store is given at most
	// 4095 bytes.
	st.stored_terminated = buf[n] == '\0';
	return (ssize_t)n;
}

kobj_attribute rw_attr = {{"value", nullptr, 0644}, t_show, t_store};
kobj_attribute ro_attr = {{"ro", nullptr, 0444}, t_show, nullptr};
// Mode 0400 lets the group test see the bits its is_visible callback adds.
kobj_attribute a0 = {{"a0", nullptr, 0400}, t_show, nullptr};
kobj_attribute a1 = {{"a1", nullptr, 0400}, t_show, nullptr};
kobj_attribute a2 = {{"a2", nullptr, 0400}, t_show, nullptr};

class SysfsTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		st = attr_state{};
		// Start-up's "fs" object belongs to the first test's world.
		if (fs_kobj) {
			kobject_put(fs_kobj);
			fs_kobj = nullptr;
		}
		if (!ve0.sysfs_mnt) {
			// Each test mounts sysfs anew, so the same type is registered again by later tests;
			// the result is left unchecked for that reason.
			register_filesystem(&sysfs_fs_type);
			ve0.sysfs_mnt = vfs_kern_mount(&sysfs_fs_type, MS_KERNMOUNT, "sysfs", nullptr);
			ASSERT_FALSE(IS_ERR(ve0.sysfs_mnt));
		}
		ASSERT_NE(ve0.sysfs_sb, nullptr);
		// Path names start at the sysfs root.
		fs.root = fs.pwd = {ve0.sysfs_mnt, ve0.sysfs_mnt->mnt_root};
		host_log_clear();
	}

	void TearDown() override
	{
		// The kobjects go while files may still be open, so closing a file whose node has been
		// removed is exercised here too.
		for (kobject *k : objs)
			kobject_put(k);
		objs.clear();
		for (file *f : files)
			fput(f);
		files.clear();
		// The root and working directory must leave sysfs before its mount is dropped. The checks
		// that follow expect the superblock to be gone and the tree empty.
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(ve0.sysfs_mnt);
		ve0.sysfs_mnt = nullptr;
		EXPECT_EQ(ve0.sysfs_sb, nullptr);
		EXPECT_EQ(sysfs_root.s_dir.children, nullptr) << "a node outlived its kobject";
		RamfsWorld::TearDown();
	}

	// The reference belongs to objs and is dropped in TearDown. A test that puts the kobject
	// itself must take it out of the list first.
	kobject *obj(const char *name, kobject *parent = nullptr)
	{
		kobject *k = kobject_create_and_add(name, parent);
		EXPECT_NE(k, nullptr) << name;
		objs.insert(objs.begin(), k);  // children go first
		return k;
	}

	file *open(const char *name, int flags)
	{
		// An error pointer is returned but not recorded, so a test can examine it and TearDown
		// does not put it.
		file *f = filp_open(name, flags, 0);
		if (!IS_ERR(f))
			files.push_back(f);
		return f;
	}

	void close(file *f)
	{
		// The file must leave the list before it is put, or TearDown would put it a second time.
		files.erase(std::find(files.begin(), files.end(), f));
		fput(f);
	}

	// Without out the path is released at once and just the result counts. With out the caller
	// gets the references and owes a path_put. On an error out is left untouched.
	int lookup(const char *name, unsigned flags = 0, path *out = nullptr)
	{
		path p;
		int err = kern_path(name, flags, &p);
		if (err)
			return err;
		if (out)
			*out = p;
		else
			path_put(&p);
		return 0;
	}

	// An error gives an empty string, the same as the end of the file; callers that must tell them
	// apart pass ret.
	std::string read(file *f, size_t n, loff_t *pos, ssize_t *ret = nullptr)
	{
		std::string buf(n, '\0');
		ssize_t r = vfs_read(f, buf.data(), n, pos);
		if (ret)
			*ret = r;
		buf.resize(r > 0 ? (size_t)r : 0);
		return buf;
	}

	// The names of a directory, in listing order, without "." and "..".
	std::vector<std::string> list(const char *name, int per_call = 1000)
	{
		std::vector<std::string> out;
		file *f = open(name, O_RDONLY | O_DIRECTORY);
		EXPECT_FALSE(IS_ERR(f));
		if (IS_ERR(f))
			return out;
		struct ctx {
			std::vector<std::string> *out;
			int room;
		};
		// Each round continues from the file's position. The limit keeps a listing that makes no
		// progress from running for ever.
		for (int i = 0; i < 1000; i++) {
			ctx c = {&out, per_call};
			size_t before = out.size();
			vfs_readdir(
				f,
				[](void *p, const char *nm, int len, loff_t, u64, unsigned) -> int {
					auto *c = static_cast<ctx *>(p);
					// Refusing an entry ends the call, and the next round must offer that entry
					// again. "." and ".." use up room too: with room for one, the first two rounds
					// add no name.
					if (c->room-- <= 0)
						return -EINVAL;
					std::string s(nm, (size_t)len);
					if (s != "." && s != "..")
						c->out->push_back(s);
					return 0;
				},
				&c);
			// A round without names ends the listing only if there was room left. When "." has
			// used up the single place, room has dropped to -1 by the refusal of "..", and the
			// loop goes on.
			if (out.size() == before && c.room > 0)
				break;
		}
		// The end of a directory is marked by this fixed position, not by the number of entries.
		EXPECT_EQ(f->f_pos, 0x7fffffff);
		close(f);
		return out;
	}

	std::vector<kobject *> objs;
	std::vector<file *> files;
};

TEST_F(SysfsTest, DirectoriesFollowTheirKobjectsThroughRenameMoveAndRemoval)
{
	kobject *a = obj("a");
	kobject *b = obj("b", a);
	obj("other", a);
	kobject *c = obj("c");
	EXPECT_EQ(lookup("/a/b"), 0);
	EXPECT_EQ(list("/"), (std::vector<std::string>{"a", "c"}));

	EXPECT_EQ(kobject_rename(b, "b"), 0);  // same name: nothing to do
	ASSERT_EQ(kobject_rename(b, "z"), 0);
	EXPECT_EQ(lookup("/a/b"), -ENOENT);
	EXPECT_EQ(lookup("/a/z"), 0);
	// The name is taken by a sibling. A failed rename must leave the old name working, as the next
	// lookup shows.
	EXPECT_EQ(kobject_rename(b, "other"), -EEXIST);
	EXPECT_EQ(lookup("/a/z"), 0);

	ASSERT_EQ(kobject_move(b, c), 0);
	EXPECT_EQ(lookup("/a/z"), -ENOENT);
	EXPECT_EQ(lookup("/c/z"), 0);
	// The node has moved as well as the names: its parent is the directory of c.
	EXPECT_EQ(b->sd->s_parent, c->sd);

	path p;
	ASSERT_EQ(lookup("/c", 0, &p), 0);
	EXPECT_EQ(p.dentry->d_inode->i_nlink, 3u);  // ".", its entry, and z's ".."
	path_put(&p);

	// Takes the directory away but keeps the reference, which TearDown drops later.
	kobject_del(b);
	EXPECT_EQ(lookup("/c/z"), -ENOENT);
	EXPECT_EQ(list("/c"), std::vector<std::string>{});
}

TEST_F(SysfsTest, DuplicateNameFailsAndNamesTheFullPath)
{
	kobject *a = obj("a");
	obj("dup", a);
	kobject *k = kobject_create();
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(kobject_add(k, a, "dup"), -EEXIST);
	EXPECT_NE(host_log().find("sysfs: cannot create duplicate filename '/a/dup'"), std::string::npos)
		<< host_log();
	// The kobject was not added and is not in objs, so its reference is dropped here.
	kobject_put(k);
}

TEST_F(SysfsTest, ReadServesOneSnapshotUntilReadAgainFromTheStart)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	file *f = open("/a/value", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	EXPECT_EQ(read(f, 2, &pos), "he");
	// The first read called show and kept the text with the open file, so this change stays unseen
	// until the position returns to 0.
	st.text = "changed\n";
	EXPECT_EQ(read(f, 100, &pos), "llo\n");  // the rest of the first snapshot
	EXPECT_EQ(st.show_calls, 1);
	pos = 0;
	EXPECT_EQ(read(f, 100, &pos), "changed\n");
	EXPECT_EQ(st.show_calls, 2);
	sysfs_remove_file(a, &rw_attr.attr);
}

TEST_F(SysfsTest, WritesAreWholeStoresCutBelowAPage)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	file *f = open("/a/value", O_WRONLY);
	ASSERT_FALSE(IS_ERR(f));
	std::string big(5000, 'q');
	loff_t pos = 0;
	// A page of 4096 bytes keeps one for the terminator, so 4095 are stored and the result tells
	// the writer that the rest was not taken.
	EXPECT_EQ(vfs_write(f, big.data(), big.size(), &pos), 4095);
	EXPECT_EQ(st.stored_len, 4095u);
	EXPECT_TRUE(st.stored_terminated);
	// An empty write returns without calling store, so the count stays at 1.
	EXPECT_EQ(vfs_write(f, big.data(), 0, &pos), 0);
	EXPECT_EQ(st.store_calls, 1);
	// The position is at 4095 by now, yet the store gets these two bytes as a new value. Writes do
	// not add up to one text.
	EXPECT_EQ(vfs_write(f, "1\n", 2, &pos), 2);
	EXPECT_EQ(st.stored_len, 2u);
}

TEST_F(SysfsTest, ShowFillingThePageIsCutAndReported)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	st.show_fill = 4096;
	file *f = open("/a/value", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	// show claimed 4096 bytes, one more than can be served with a terminator. The read gets 4095
	// and the log reports the count.
	EXPECT_EQ(read(f, 8192, &pos).size(), 4095u);
	EXPECT_NE(host_log().find("fill_read_buffer: "), std::string::npos);
	EXPECT_NE(host_log().find(" returned bad count"), std::string::npos);

	st.show_fill = -ENXIO;
	// Going back to the start makes the read call show again, whose error then reaches the reader
	// unchanged.
	pos = 0;
	ssize_t ret;
	read(f, 10, &pos, &ret);
	EXPECT_EQ(ret, -ENXIO);
}

TEST_F(SysfsTest, OpenNeedsTheModeBitsAndTheOperations)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &ro_attr.attr), 0);
	EXPECT_EQ(PTR_ERR(filp_open("/a/ro", O_WRONLY, 0)), -EACCES);
	EXPECT_FALSE(IS_ERR(open("/a/ro", O_RDONLY)));

	// A kobject type without attribute operations.
	static kobj_type bare = {.release = [](kobject *k) { kfree(k); }, .sysfs_ops = nullptr, .default_attrs = nullptr};
	auto *k = static_cast<kobject *>(kzalloc(sizeof(kobject), GFP_KERNEL));
	kobject_init(k, &bare);
	ASSERT_EQ(kobject_add(k, nullptr, "bare"), 0);
	objs.insert(objs.begin(), k);
	ASSERT_EQ(sysfs_create_file(k, &ro_attr.attr), 0);
	host_log_clear();
	// The mode bits allow reading; the open fails because the kobject's type has no operations to
	// read with.
	EXPECT_EQ(PTR_ERR(filp_open("/bare/ro", O_RDONLY, 0)), -EACCES);
	EXPECT_NE(host_log().find("missing sysfs attribute operations for kobject: bare"), std::string::npos);
}

TEST_F(SysfsTest, PollReportsANotifyUntilTheNextRead)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	sysfs_notify(a, nullptr, "value");  // nobody has it open: nothing happens
	file *f = open("/a/value", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	read(f, 100, &pos);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145u);
	sysfs_notify(a, nullptr, "value");
	// 0x14f is 0x145 with the bits 0x0a added, which is how a notify shows. The second poll gives
	// the same answer: polling does not clear the event, reading does.
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	read(f, 100, &pos);  // refills although the position is not 0
	EXPECT_EQ(st.show_calls, 2);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145u);
	sysfs_notify(a, nullptr, nullptr);  // the directory itself has no pollers
	// A directory name that does not exist is passed over, and the state of the open file stays as
	// it was.
	sysfs_notify(a, "missing", "value");
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x145u);
}

TEST_F(SysfsTest, RemovedAttributeFailsEveryLaterCallOnItsOpenFile)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	file *f = open("/a/value", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	sysfs_remove_file(a, &rw_attr.attr);
	EXPECT_EQ(lookup("/a/value"), -ENOENT);
	loff_t pos = 0;
	ssize_t ret;
	read(f, 10, &pos, &ret);
	EXPECT_EQ(ret, -ENODEV);
	EXPECT_EQ(vfs_write(f, "1", 1, &pos), -ENODEV);
	// A removed attribute polls like a notified one, so a waiting program wakes up and meets the
	// -ENODEV on its next read.
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0x14fu);
	EXPECT_EQ(st.show_calls + st.store_calls, 0);
}

TEST_F(SysfsTest, RemovingADirectoryKeepsChildDirectoriesOnly)
{
	kobject *a = obj("a");
	kobject *b = obj("b", a);
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	ASSERT_EQ(sysfs_create_link(a, b, "lnk"), 0);
	// Kept because removal sets a->sd to null. The node itself stays valid for the checks below,
	// since the child b holds a reference to its parent.
	sysfs_dirent *sd = a->sd;
	sysfs_remove_dir(a);
	EXPECT_EQ(a->sd, nullptr);
	ASSERT_NE(sd->s_dir.children, nullptr);
	// The attribute and the link are gone, and the directory of b is the one child left.
	EXPECT_EQ(sd->s_dir.children, b->sd);
	EXPECT_EQ(b->sd->s_sibling, nullptr);
	EXPECT_EQ(lookup("/a"), -ENOENT);
	// The attribute and link calls on a kobject without a directory.
	EXPECT_EQ(sysfs_create_file(a, &ro_attr.attr), -ENOENT);
	// A missing source directory gives -EFAULT for a link, where creating a file gives -ENOENT.
	EXPECT_EQ(sysfs_create_link(a, b, "x"), -EFAULT);
}

// A result of 0 leaves the attribute out; other bits are added to its own mode. For a2 that makes
// 0400 | 0040 = 0440. The number is the index in the group's array, so 1 is a1.
umode_t visible_except_1(kobject *, attribute *, int n) { return n == 1 ? 0 : 0040; }
umode_t none_visible(kobject *, attribute *, int) { return 0; }

TEST_F(SysfsTest, GroupsLeaveOutWhatIsVisibleRefusesAndUndoOnFailure)
{
	kobject *a = obj("a");
	attribute *attrs[] = {&a0.attr, &a1.attr, &a2.attr, nullptr};
	attribute_group grp = {"grp", visible_except_1, attrs};
	ASSERT_EQ(sysfs_create_group(a, &grp), 0);
	EXPECT_EQ(list("/a/grp"), (std::vector<std::string>{"a0", "a2"}));
	path p;
	ASSERT_EQ(lookup("/a/grp/a2", 0, &p), 0);
	EXPECT_EQ(p.dentry->d_inode->i_mode, S_IFREG | 0440);
	path_put(&p);
	sysfs_remove_group(a, &grp);
	EXPECT_EQ(lookup("/a/grp"), -ENOENT);

	attribute_group hidden = {"hidden", none_visible, attrs};
	// A group whose attributes are all hidden still succeeds and makes its directory, which is
	// empty.
	ASSERT_EQ(sysfs_create_group(a, &hidden), 0);
	EXPECT_EQ(list("/a/hidden"), std::vector<std::string>{});
	sysfs_remove_group(a, &hidden);

	// A name already taken in the directory: the whole group goes again.
	ASSERT_EQ(sysfs_create_file(a, &a2.attr), 0);
	// Without a name the attributes go straight into the directory of a. a0 and a1 are made before
	// a2 meets the existing file. The undo works by name, so the a2 created beforehand goes too
	// and the listing ends up empty.
	attribute_group flat = {nullptr, nullptr, attrs};
	EXPECT_EQ(sysfs_create_group(a, &flat), -EEXIST);
	EXPECT_EQ(list("/a"), std::vector<std::string>{});

	host_log_clear();
	// This group was removed above, so the second removal finds no directory and reports it.
	sysfs_remove_group(a, &grp);
	EXPECT_NE(host_log().find("not found for kobject 'a'"), std::string::npos);
}

struct bin_calls {
	int reads, writes;
	loff_t off;
	size_t count;
} bc;

// Claims to have served all it was asked for, so a short result must come from the bounds applied
// before the call.
ssize_t bin_read(kobject *, bin_attribute *, char *buf, loff_t off, size_t count)
{
	bc.reads++;
	bc.off = off;
	bc.count = count;
	memset(buf, 'b', count);
	return (ssize_t)count;
}

ssize_t bin_write(kobject *, bin_attribute *, char *, loff_t off, size_t count)
{
	bc.writes++;
	bc.off = off;
	bc.count = count;
	return (ssize_t)count;
}

TEST_F(SysfsTest, BinaryAttributesAreBoundedByTheirSizeAndAPage)
{
	kobject *a = obj("a");
	bin_attribute sized = {{"sized", nullptr, 0600}, 100, nullptr, bin_read, bin_write, nullptr};
	// A size of 0 means no upper bound; a single call is still limited to a page.
	bin_attribute open_ended = {{"open", nullptr, 0600}, 0, nullptr, bin_read, bin_write, nullptr};
	ASSERT_EQ(sysfs_create_bin_file(a, &sized), 0);
	ASSERT_EQ(sysfs_create_bin_file(a, &open_ended), 0);

	// The size is 100. Past it, at 101, the callback is not reached; exactly at 100 it is called
	// for 0 bytes. At 90 the 50 asked for shrink to 10, and from 0 the 5000 shrink to 100.
	struct {
		loff_t pos;
		size_t asked;
		int reads;  // calls of read
		size_t count;  // what read was asked for
	} cases[] = {{101, 50, 0, 0}, {100, 50, 1, 0}, {90, 50, 1, 10}, {0, 5000, 1, 100}};
	file *f = open("/a/sized", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	for (auto &c : cases) {
		bc = {};
		loff_t pos = c.pos;
		std::string got = read(f, c.asked, &pos);
		EXPECT_EQ(bc.reads, c.reads) << c.pos;
		EXPECT_EQ(bc.count, c.count) << c.pos;
		EXPECT_EQ(got.size(), c.count) << c.pos;
		EXPECT_EQ(pos, c.pos + (loff_t)c.count) << c.pos;
	}
	bc = {};
	loff_t pos = 90;
	EXPECT_EQ(vfs_write(f, std::string(50, 'w').data(), 50, &pos), 10);
	EXPECT_EQ(bc.off, 90);
	EXPECT_EQ(pos, 100);

	file *g = open("/a/open", O_RDWR);
	ASSERT_FALSE(IS_ERR(g));
	bc = {};
	// A position of 1 MiB goes through unchanged, as there is no size to compare it with; the 5000
	// bytes asked for are cut to a page of 4096.
	pos = 1 << 20;
	EXPECT_EQ(read(g, 5000, &pos).size(), 4096u);
	EXPECT_EQ(bc.off, 1 << 20);
	EXPECT_EQ(vfs_write(g, std::string(5000, 'w').data(), 5000, &pos), 4096);

	path p;
	ASSERT_EQ(lookup("/a/sized", 0, &p), 0);
	EXPECT_EQ(p.dentry->d_inode->i_size, 100);
	path_put(&p);

	// The file is still open on the attribute, and the read that follows must fail instead of
	// reaching the callback.
	sysfs_remove_bin_file(a, &sized);
	pos = 0;
	ssize_t ret;
	read(f, 10, &pos, &ret);
	EXPECT_EQ(ret, -ENODEV);
	sysfs_remove_bin_file(a, &open_ended);
}

TEST_F(SysfsTest, BinaryAttributeWithoutTheCallbackFails)
{
	kobject *a = obj("a");
	bin_attribute wo = {{"wo", nullptr, 0600}, 0, nullptr, nullptr, bin_write, nullptr};
	ASSERT_EQ(sysfs_create_bin_file(a, &wo), 0);
	EXPECT_EQ(PTR_ERR(filp_open("/a/wo", O_RDONLY, 0)), -EACCES);
	// With a map callback the open is allowed; the missing read is then an I/O error.
	wo.mmap = [](kobject *, bin_attribute *, vm_area_struct *) { return 0; };
	// Setting the map callback after the file was created has an effect, so the node refers to
	// this very structure and keeps no copy.
	file *f = open("/a/wo", O_RDONLY);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	ssize_t ret;
	read(f, 10, &pos, &ret);
	EXPECT_EQ(ret, -EIO);
	// The attribute is a local variable that the node points to, so its file has to go before the
	// function returns.
	sysfs_remove_bin_file(a, &wo);
}

// What the owner's mapping operations saw, and what its map callback installs.
struct map_calls {
	int opens, closes, faults, accesses;
} mc;
// There is no page_mkwrite here, so that the test can see how a missing operation is answered.
const vm_operations_struct owner_vm_ops = {
	.open = [](vm_area_struct *) { mc.opens++; },
	.close = [](vm_area_struct *) { mc.closes++; },
	.fault = [](vm_area_struct *, vm_fault *) { mc.faults++; return (int)VM_FAULT_MAJOR; },
	.access = [](vm_area_struct *, unsigned long, void *, int len, int) { mc.accesses++; return len; },
};
// It needs no operations of its own; what counts is that its address differs from owner_vm_ops.
const vm_operations_struct other_vm_ops = {};
const vm_operations_struct *installed_ops;

// Installs whatever the test chose, as an owner's map callback would, so installed_ops must be set
// before each mmap.
int bin_map(kobject *, bin_attribute *, vm_area_struct *vma)
{
	vma->vm_ops = installed_ops;
	return 0;
}

// A shared mapping of the whole file, as the mapping core hands it to the file's mmap.
vm_area_struct shared_region(file *f)
{
	vm_area_struct v = {};
	v.vm_file = f;
	v.vm_start = 0x10000000;
	// One page long, the same as the size of the attribute under test, with the file offset left
	// at 0.
	v.vm_end = v.vm_start + PAGE_SIZE;
	v.vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	return v;
}

TEST_F(SysfsTest, MappingsReachTheOwnerOnlyWhileTheAttributeLives)
{
	kobject *a = obj("a");
	bin_attribute mapped = {{"mapped", nullptr, 0600}, PAGE_SIZE, nullptr, bin_read, nullptr, bin_map};
	ASSERT_EQ(sysfs_create_bin_file(a, &mapped), 0);
	file *f = open("/a/mapped", O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	mc = {};
	installed_ops = &owner_vm_ops;
	vm_area_struct vma = shared_region(f);
	ASSERT_EQ(f->f_op->mmap(f, &vma), 0);
	ASSERT_NE(vma.vm_ops, nullptr);
	// The owner's operations have been replaced by others that pass the calls on. That layer is
	// what can cut the owner off later.
	ASSERT_NE(vma.vm_ops, &owner_vm_ops);

	vm_fault vmf = {};
	char buf[8];
	EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_MAJOR);
	EXPECT_EQ(vma.vm_ops->page_mkwrite(&vma, &vmf), 0);  // the owner has none: writes go ahead
	EXPECT_EQ(vma.vm_ops->access(&vma, vma.vm_start, buf, 8, 0), 8);
	vma.vm_ops->open(&vma);
	vma.vm_ops->close(&vma);
	EXPECT_EQ(mc.faults, 1);
	EXPECT_EQ(mc.accesses, 1);
	EXPECT_EQ(mc.opens, 1);
	EXPECT_EQ(mc.closes, 1);

	// Every mapping of one open file goes through one set of operations.
	vm_area_struct again = shared_region(f);
	EXPECT_EQ(f->f_op->mmap(f, &again), 0);
	installed_ops = &other_vm_ops;
	vm_area_struct other = shared_region(f);
	// The callback now installs different operations, which the open file cannot take beside those
	// it already passes calls to.
	EXPECT_EQ(f->f_op->mmap(f, &other), -EINVAL);

	// Removal unmaps the open file's mappings; later touches find the owner gone.
	unsigned long pass = f->f_mapping->truncate_count;
	sysfs_remove_bin_file(a, &mapped);
	// The counter moves when mappings of the file are taken down, so a change shows that removal
	// did so.
	EXPECT_NE(f->f_mapping->truncate_count, pass);
	mc = {};
	EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_SIGBUS);
	EXPECT_EQ(vma.vm_ops->page_mkwrite(&vma, &vmf), VM_FAULT_SIGBUS);
	EXPECT_EQ(vma.vm_ops->access(&vma, vma.vm_start, buf, 8, 0), -EINVAL);
	// The mapping outlives the attribute, so its close must be accepted without being passed on to
	// the owner.
	vma.vm_ops->close(&vma);
	EXPECT_EQ(mc.faults + mc.accesses + mc.closes, 0);
	vm_area_struct late = shared_region(f);
	EXPECT_EQ(f->f_op->mmap(f, &late), -ENODEV);
}

TEST_F(SysfsTest, LinksReadBackAsPathsRelativeToTheirDirectory)
{
	kobject *a = obj("a");
	kobject *x = obj("x", a);
	kobject *b = obj("b");
	kobject *y = obj("y", b);
	ASSERT_EQ(sysfs_create_link(x, y, "to_y"), 0);
	ASSERT_EQ(sysfs_create_link(nullptr, a, "top"), 0);
	ASSERT_EQ(sysfs_create_link(x, a, "up"), 0);

	// The text climbs from the directory that holds the link to the nearest shared one, then goes
	// down. From /a/x two steps up reach the root, and "b/y" follows. The link to a also climbs to
	// the root, giving "../../a", though ".." would name the same directory.
	struct {
		const char *link, *text;
	} cases[] = {{"/a/x/to_y", "../../b/y"}, {"/top", "a"}, {"/a/x/up", "../../a"}};
	for (auto &c : cases) {
		path p;
		// Without LOOKUP_FOLLOW the walk stops at the link itself, whose own readlink is wanted
		// here.
		ASSERT_EQ(lookup(c.link, 0, &p), 0) << c.link;
		char buf[256] = {};
		int n = p.dentry->d_inode->i_op->readlink(p.dentry, buf, sizeof(buf));
		// readlink reports a length, so the string is built from n bytes and does not rely on a
		// terminator.
		EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.text) << c.link;
		path_put(&p);
	}
	// The walk follows them.
	path p, q;
	ASSERT_EQ(lookup("/a/x/to_y", LOOKUP_FOLLOW, &p), 0);
	ASSERT_EQ(lookup("/b/y", 0, &q), 0);
	// Both walks end in the same dentry, so the link leads to the directory itself.
	EXPECT_EQ(p.dentry, q.dentry);
	path_put(&p);
	path_put(&q);

	host_log_clear();
	EXPECT_EQ(sysfs_create_link_nowarn(x, y, "to_y"), -EEXIST);
	EXPECT_EQ(host_log(), "");
	EXPECT_EQ(sysfs_create_link(x, y, "to_y"), -EEXIST);
	EXPECT_NE(host_log().find("'/a/x/to_y'"), std::string::npos);

	kobject *loose = kobject_create();
	// The target was created but not added, so it has no directory a link could lead to.
	EXPECT_EQ(sysfs_create_link(x, loose, "loose"), -ENOENT);
	kobject_put(loose);

	sysfs_remove_link(x, "to_y");
	sysfs_remove_link(x, "up");
	sysfs_remove_link(nullptr, "top");
	EXPECT_EQ(lookup("/top"), -ENOENT);
}

TEST_F(SysfsTest, ListingResumesAtTheFirstEntryNotEmitted)
{
	kobject *a = obj("a");
	std::vector<std::string> want;
	std::vector<kobj_attribute> many(12);
	std::vector<std::string> names;
	// All names are stored before the first c_str() is taken. Growing the vector moves its
	// strings, and a pointer taken earlier could be left dangling.
	for (int i = 0; i < 12; i++)
		names.push_back("f" + std::to_string(i));
	for (int i = 0; i < 12; i++) {
		many[i] = {{names[i].c_str(), nullptr, 0444}, t_show, nullptr};
		ASSERT_EQ(sysfs_create_file(a, &many[i].attr), 0);
	}
	// Listing order is inode-number order; these were numbered in creation order or reused
	// lower numbers, so compare as sets and check the order by number.
	std::vector<std::string> one_by_one = list("/a", 1);
	std::vector<std::string> all = list("/a");
	// Stopping after each entry must give the same names in the same order as one long listing,
	// with none skipped or repeated.
	EXPECT_EQ(one_by_one, all);
	EXPECT_EQ(all.size(), 12u);
	unsigned last = 0;
	for (sysfs_dirent *sd = a->sd->s_dir.children; sd; sd = sd->s_sibling) {
		// Strictly greater: the siblings are kept sorted by number and no two share one, which
		// lets a listing resume from a number.
		EXPECT_GT(sd->s_ino, last);
		last = sd->s_ino;
	}
	for (auto &m : many)
		sysfs_remove_file(a, &m.attr);
}

TEST_F(SysfsTest, LookupOfAMissingNameFailsEveryTime)
{
	obj("a");
	EXPECT_EQ(lookup("/a/none"), -ENOENT);
	// The second try may be answered from what the first left in the dentry cache and must give
	// the same error.
	EXPECT_EQ(lookup("/a/none"), -ENOENT);
}

TEST_F(SysfsTest, ModeChangesOutliveTheInodeAndExtendedAttributesAreRefused)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	ASSERT_EQ(sysfs_chmod_file(a, &rw_attr.attr, 0600), 0);
	path p;
	ASSERT_EQ(lookup("/a/value", 0, &p), 0);
	EXPECT_EQ(p.dentry->d_inode->i_mode, S_IFREG | 0600);

	// A size change is ignored; the set-group-ID bit needs the group or the capability.
	iattr ia = {};
	ia.ia_valid = ATTR_SIZE;
	ia.ia_size = 1;
	// The change is accepted with 0, but the size stays at the 4096 that text attributes show.
	EXPECT_EQ(sysfs_setattr(p.dentry, &ia), 0);
	EXPECT_EQ(p.dentry->d_inode->i_size, 4096);

	// Names starting with "security." and other names are refused with different errors.
	EXPECT_EQ(sysfs_setxattr(p.dentry, "security.label", "x", 1, 0), -EOPNOTSUPP);
	EXPECT_EQ(sysfs_setxattr(p.dentry, "user.x", "x", 1, 0), -EINVAL);
	// The path must be released before the eviction below, since a dentry in use would stay in the
	// cache and keep its inode.
	path_put(&p);

	// Evict every unused dentry and inode: the mode comes back from the node.
	shrink_dcache_sb(ve0.sysfs_sb);
	ASSERT_EQ(lookup("/a/value", 0, &p), 0);
	EXPECT_EQ(p.dentry->d_inode->i_mode, S_IFREG | 0600);
	path_put(&p);
	// This attribute has no file in the directory, so there is no node whose mode could change.
	EXPECT_EQ(sysfs_chmod_file(a, &ro_attr.attr, 0600), -ENOENT);
}

// A mode change through the attribute reaches a watcher of its file as an attribute change.
TEST_F(SysfsTest, ModeChangeIsReportedToWatchers)
{
	kobject *a = obj("a");
	ASSERT_EQ(sysfs_create_file(a, &rw_attr.attr), 0);
	ASSERT_EQ(fsnotify_init(), 0);
	ASSERT_EQ(inotify_user_setup(), 0);
	// The test starts inotify by hand, so it sets the limits too; they bound the instances,
	// watches and queued events.
	inotify_max_user_instances = 128;
	inotify_max_user_watches = 8192;
	inotify_max_queued_events = 16384;
	files_struct *saved_files = current->files;
	int err = 0;
	// The task gets its own descriptor table for the test, so that the inotify descriptor does not
	// end up in the shared one.
	current->files = dup_fd(&init_files, &err);
	ASSERT_NE(current->files, nullptr);
	// Non-blocking, so that a missing event makes the read below fail instead of waiting for ever.
	const int fd = (int)sys_inotify_init1(IN_NONBLOCK);
	ASSERT_GE(fd, 0);
	EXPECT_GT(sys_inotify_add_watch(fd, "/a/value", IN_ATTRIB), 0);
	ASSERT_EQ(sysfs_chmod_file(a, &rw_attr.attr, 0600), 0);
	inotify_event ev = {};
	// The watch is on the file itself, so no name follows the event and the read returns just the
	// fixed part.
	EXPECT_EQ(sys_read((unsigned)fd, (char *)&ev, sizeof(ev)), (long)sizeof(ev));
	EXPECT_EQ(ev.mask, (u32)IN_ATTRIB);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
	files_struct *f = current->files;
	// The task is switched back to its old table before the temporary one is put, so it does not
	// point at a released table.
	current->files = saved_files;
	put_files_struct(f);
}

TEST_F(SysfsTest, WithoutSysfsKobjectsGetNoDirectoryAndCallsSucceed)
{
	super_block *sb = ve0.sysfs_sb;
	// Without a superblock sysfs counts as absent. The kobject is created all the same, just
	// without a node, and calls on it report success without doing anything.
	ve0.sysfs_sb = nullptr;
	kobject *k = kobject_create_and_add("nowhere", nullptr);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->sd, nullptr);
	EXPECT_EQ(sysfs_create_file(k, &rw_attr.attr), 0);
	EXPECT_EQ(sysfs_create_link(k, k, "self"), 0);
	ve0.sysfs_sb = sb;
	EXPECT_EQ(lookup("/nowhere"), -ENOENT);
	// With sysfs back, the same call fails: the kobject was added while sysfs was absent and does
	// not get a directory afterwards.
	EXPECT_EQ(sysfs_create_file(k, &rw_attr.attr), -ENOENT);
	// The kobject is dropped in the same state in which it was added, and the superblock is then
	// put back for TearDown.
	ve0.sysfs_sb = nullptr;
	kobject_put(k);
	ve0.sysfs_sb = sb;
}

TEST_F(SysfsTest, NodeReferencesReleaseUpTheTree)
{
	kobject *a = obj("a");
	kobject *b = obj("b", a);
	// Takes a reference on the node that sysfs_put gives back below; a name that is not found
	// takes none and gives null.
	sysfs_dirent *bsd = sysfs_get_dirent(a->sd, "b");
	ASSERT_EQ(bsd, b->sd);
	EXPECT_EQ(sysfs_get_dirent(a->sd, "none"), nullptr);
	// The test drops both kobjects itself, so they must leave the list or TearDown would put them
	// again.
	objs.erase(std::find(objs.begin(), objs.end(), b));
	objs.erase(std::find(objs.begin(), objs.end(), a));
	kobject_put(b);
	kobject_put(a);
	// The removed nodes live on while referenced: b holds its parent.
	EXPECT_EQ(bsd->s_flags & SYSFS_FLAG_REMOVED, (unsigned)SYSFS_FLAG_REMOVED);
	EXPECT_STREQ(bsd->s_parent->s_name, "a");
	// A removed node can still be looked at through a plain reference but no longer be entered for
	// use, which is what stops calls to its owner.
	EXPECT_EQ(sysfs_get_active(bsd), nullptr);
	// The last reference to b goes, and with it the one b held on its parent, so the node of a is
	// freed as well. TearDown then expects an empty tree.
	sysfs_put(bsd);
	sysfs_put(nullptr);
	EXPECT_EQ(sysfs_get(nullptr), nullptr);
}

}  // namespace
