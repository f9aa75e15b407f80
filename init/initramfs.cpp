// Filling the root file system from "newc" cpio archives: the one built into the image, then
// the loader's initrd. A byte-stream state machine, so that decompressors can feed it in pieces.
#include <asm/pgtable.h>
#include <asm/stat.h>
#include <quorv/decompress.h>
#include <quorv/file.h>
#include <quorv/file_mode.h>
#include <quorv/init.h>
#include <quorv/initrd.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/ioport.h>
#include <quorv/kexec.h>
#include <quorv/list.h>
#include <quorv/namei.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>

extern "C" {
// unpack_to_rootfs looks at the next input byte and either hands plain archive data to
// write_buffer or runs a decompressor, whose output comes back through flush_buffer and
// unpack_write. Both ways drive the same table of actions, indexed by state. An action returns 0
// to go on at once and nonzero to stop, usually for more input, and all progress lives in the
// variables below so that a member may be split at any byte. The first error recorded in message
// ends the work.
int do_retain_initrd;
}

namespace {

constexpr unsigned NAME_MAX_LEN = 4096;
constexpr unsigned HEADER_LEN = 110;
// N_ALIGN(4096) is 4098, the most that the longest accepted name takes up.
constexpr unsigned NAME_BUF_LEN = 4098;     // a path plus the header's alignment
// That is 4098 for the name, 4096 for the target and 1 for the terminator.
constexpr unsigned SYMLINK_BUF_LEN = 8195;  // aligned name, target, NUL

// The archive built into the image: /dev, /dev/console (5:1) and /root, owned by 0:0.
const char initramfs_builtin[512] =
	"07070100000001000041ED0000000000000000000000020000000000"
	"000000000000000000000000000000000000000000000500000000"
	"/dev\0\0"
	"07070100000002000021800000000000000000000000010000000000"
	"000000000000000000000000000005000000010000000D00000000"
	"/dev/console\0\0"
	"07070100000003000041C00000000000000000000000020000000000"
	"000000000000000000000000000000000000000000000600000000"
	"/root\0"
	"07070100000000000000000000000000000000000000010000000000"
	"000000000000000000000000000000000000000000000B00000000"
	"TRAILER!!!\0\0\0\0";

const char *message;
char msg_buf[64];

// Hard links: members seen with two or more links, by inode and device.
struct hash {
	int ino, minor, major;
	umode_t mode;
	hash *next;
	char name[NAME_BUF_LEN];
};
hash *head[32];

int hash_bucket(int major, int minor, int ino)
{
	// For major 8, minor 1, inode 100 the sum is 165; adding 165 >> 5 gives 170, and the low five
	// bits select bucket 10 of the 32.
	unsigned long tmp = (unsigned long)ino + (unsigned long)minor + ((unsigned long)major << 3);
	tmp += tmp >> 5;
	return (int)(tmp & 31);
}

// Directories whose modification time is set once everything inside them exists.
struct dir_entry {
	// Creating an entry in a directory changes the directory's time, so setting it at once would
	// not last.
	list_head list;
	char *name;
	time_t mtime;
};
LIST_HEAD(dir_list);

enum state_t : int { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };
// next_state is where Collect and SkipIt go when they are done; it must be set before either is
// entered.
state_t state, next_state;

// victim and count describe the unread input. this_header is the offset of victim in the archive,
// not of a header, and next_header is where the current member ends.
char *victim;
unsigned count;
loff_t this_header, next_header;

// collected is the start of the gathered item, either in the input or in a buffer. collect is
// where the next piece goes, and remains is how much is still to come.
char *collected;
char *collect;
unsigned remains;

unsigned long ino, major, minor, nlink;
umode_t mode;
unsigned long body_len, name_len;
uid_t uid;
gid_t gid;
unsigned rdev;
time_t mtime;

int wfd;
// The open file's name is kept apart because its time can be set only after the body has come in,
// perhaps several pieces later.
char *vcollected;

char *header_buf, *symlink_buf, *name_buf;

// Pads a name so that the 110-byte header plus name ends on a multiple of 4: for "/dev" with its
// terminator, 5 becomes 6, and 110 + 6 is 116.
constexpr unsigned long N_ALIGN(unsigned long len) { return ((len + 1) & ~3UL) + 2; }

// The member's name, copied out of the input and terminated where its size says.
char *member_name()
{
	// The name may still lie in the input. It is copied before the terminator is written, since
	// the built-in archive is const.
	if (collected != name_buf)
		memcpy(name_buf, collected, N_ALIGN(name_len));
	collected = name_buf;
	name_buf[name_len - 1] = '\0';
	return name_buf;
}

// Returns the name of an earlier member with the same inode, device and file type. Otherwise it
// records this one as the first and returns null.
const char *find_link(int maj, int min, int ino_, umode_t mode_, const char *name)
{
	hash **p = &head[hash_bucket(maj, min, ino_)];
	for (; *p; p = &(*p)->next) {
		if ((*p)->ino != ino_ || (*p)->minor != min || (*p)->major != maj)
			continue;
		if (((*p)->mode ^ mode_) & S_IFMT)
			continue;
		return (*p)->name;
	}
	hash *q = static_cast<hash *>(kmalloc(sizeof(hash), GFP_KERNEL));
	if (!q)
		panic("can't allocate link hash entry");
	q->major = maj;
	q->minor = min;
	q->ino = ino_;
	q->mode = mode_;
	strlcpy(q->name, name, sizeof(q->name));
	q->next = nullptr;
	*p = q;
	return nullptr;
}

void free_hash()
{
	for (hash *&bucket : head) {
		while (bucket) {
			hash *q = bucket;
			bucket = q->next;
			kfree(q);
		}
	}
}

void do_utime(const char *filename, time_t t)
{
	timespec times[2] = {{t, 0}, {t, 0}};
	(void)do_utimes(AT_FDCWD, filename, times, AT_SYMLINK_NOFOLLOW);
}

void dir_add(const char *name, time_t t)
{
	dir_entry *de = static_cast<dir_entry *>(kmalloc(sizeof(dir_entry), GFP_KERNEL));
	if (!de)
		panic("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	de->name = kstrdup(name, GFP_KERNEL);
	de->mtime = t;
	list_add_tail(&de->list, &dir_list);
}

void dir_utime()
{
	while (!list_empty(&dir_list)) {
		dir_entry *de = container_of_member(dir_list.next, &dir_entry::list);
		list_del(&de->list);
		if (de->name)
			do_utime(de->name, de->mtime);
		kfree(de->name);
		kfree(de);
	}
}

void parse_header(const char *s)
{
	unsigned long parsed[12];
	char buf[9];
	buf[8] = '\0';
	// Skips the magic. Twelve fields of eight hexadecimal digits follow; the last eight bytes of
	// the header are not read.
	s += 6;
	for (unsigned long &v : parsed) {
		memcpy(buf, s, 8);
		v = simple_strtoul(buf, nullptr, 16);
		s += 8;
	}
	ino = parsed[0];
	mode = (umode_t)parsed[1];
	uid = parsed[2];
	gid = parsed[3];
	nlink = parsed[4];
	mtime = (time_t)parsed[5];
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = new_encode_dev(MKDEV(parsed[9] & 0xfff, parsed[10] & MINORMASK));
	name_len = parsed[11];
}

void eat(unsigned n)
{
	victim += n;
	this_header += n;
	count -= n;
}

void read_into(char *buf, unsigned size, state_t next)
{
	// With enough input at hand nothing is copied, and collected points straight into it.
	// Otherwise Collect gathers the pieces in buf.
	if (count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

int do_start()
{
	read_into(header_buf, HEADER_LEN, GotHeader);
	return 0;
}

int do_collect()
{
	unsigned n = remains < count ? remains : count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

int do_header()
{
	if (memcmp(collected, "070707", 6) == 0) {
		error(const_cast<char *>("incorrect cpio method used: use -H newc option"));
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		error(const_cast<char *>("no cpio magic"));
		return 1;
	}
	parse_header(collected);
	// this_header is already past the header here. For /dev/console in the built-in archive it is
	// 226; a 13-byte name pads to 14 and there is no body, so the next header is at 240.
	next_header = this_header + N_ALIGN(name_len) + body_len;
	next_header = (next_header + 3) & ~3LL;
	state = SkipIt;
	// A skipped member ends like any other: a state left from an earlier member would parse
	// this header again or take a name it never read.
	next_state = Reset;
	if (!name_len || name_len > NAME_MAX_LEN)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > NAME_MAX_LEN)
			return 0;
		// A link's name and target are gathered in our own buffer even when the input holds both,
		// because do_symlink writes terminators into them.
		collect = collected = symlink_buf;
		remains = N_ALIGN(name_len) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	// A member that is not a regular file but claims a body is skipped whole.
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

int do_skip()
{
	if (this_header + count < next_header) {
		eat(count);
		return 1;
	}
	// Reached only when the member's end lies within the input, so the difference fits in count.
	eat((unsigned)(next_header - this_header));
	state = next_state;
	return 0;
}

int do_reset()
{
	while (count && *victim == '\0')
		eat(1);
	if (count && (this_header & 3))
		error(const_cast<char *>("broken padding"));
	// Always stops the loop: the caller looks at the next byte and decides whether another archive
	// begins.
	return 1;
}

int maybe_link()
{
	// The result is 1 when linked to an earlier member, 0 when there is nothing to link to, and -1
	// when the link failed.
	if (nlink >= 2) {
		const char *old = find_link((int)major, (int)minor, (int)ino, mode, collected);
		if (old)
			return (sys_link(old, collected) < 0) ? -1 : 1;
	}
	return 0;
}

void clean_path(const char *path, umode_t m)
{
	struct stat st;
	// Something of the same type stays and is reused; only a different type is removed.
	if (!sys_newlstat(path, &st) && (st.st_mode ^ m) & S_IFMT) {
		if (S_ISDIR(st.st_mode))
			(void)sys_rmdir(path);
		else
			(void)sys_unlink(path);
	}
}

int do_name()
{
	// Skipping is the default, so if the open below fails the body is still passed over.
	state = SkipIt;
	next_state = Reset;
	char *name = member_name();
	if (strcmp(name, "TRAILER!!!") == 0) {
		// Inode numbers mean something only within one archive, so its links are forgotten at the
		// trailer.
		free_hash();
		return 0;
	}
	clean_path(name, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT;
			// A later link to the same file often has no body; truncating would empty what an
			// earlier one wrote.
			if (ml != 1)
				openflags |= O_TRUNC;
			// The mode is set after the owner, since changing the owner may clear set-user-ID
			// bits.
			wfd = (int)sys_open(name, openflags, mode);
			if (wfd >= 0) {
				(void)sys_fchown(wfd, uid, gid);
				(void)sys_fchmod(wfd, mode);
				if (body_len)
					(void)sys_ftruncate(wfd, body_len);
				vcollected = kstrdup(name, GFP_KERNEL);
				state = CopyFile;
			}
		}
	} else if (S_ISDIR(mode)) {
		(void)sys_mkdir(name, mode);
		(void)sys_chown(name, uid, gid);
		(void)sys_chmod(name, mode);
		dir_add(name, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			(void)sys_mknod(name, mode, rdev);
			(void)sys_chown(name, uid, gid);
			(void)sys_chmod(name, mode);
			do_utime(name, mtime);
		}
	}
	return 0;
}

int do_copy()
{
	// When the rest of the body is here, the file is closed before its time is set, so that no
	// write changes it again. Otherwise the piece is written, body_len shrinks and the state stays
	// CopyFile.
	if (count >= body_len) {
		(void)sys_write((unsigned)wfd, victim, body_len);
		(void)sys_close((unsigned)wfd);
		if (vcollected)
			do_utime(vcollected, mtime);
		kfree(vcollected);
		vcollected = nullptr;
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	(void)sys_write((unsigned)wfd, victim, count);
	body_len -= count;
	eat(count);
	return 1;
}

int do_symlink()
{
	// The name's own terminator is where its size says, the target's right after its body.
	symlink_buf[name_len - 1] = '\0';
	char *target = symlink_buf + N_ALIGN(name_len);
	target[body_len] = '\0';
	// Mode 0 matches no file type, so whatever is there is removed, an old link included.
	clean_path(symlink_buf, 0);
	(void)sys_symlink(target, symlink_buf);
	(void)sys_lchown(symlink_buf, uid, gid);
	do_utime(symlink_buf, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

// In the order of state_t.
int (*const actions[])() = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};
static_assert(sizeof(actions) / sizeof(actions[0]) == Reset + 1);

unsigned write_buffer(char *buf, unsigned len)
{
	count = len;
	victim = buf;
	while (!actions[state]())
		;
	return len - count;
}

// The uncompressed archive data of one member: a stream of archives, padded with NULs.
int unpack_write(char *buf, unsigned len)
{
	while (!message) {
		unsigned written = write_buffer(buf, len);
		len -= written;
		buf += written;
		if (!len)
			break;
		if (*buf == '0') {
			state = Start;
		} else if (*buf == '\0') {
			state = Reset;
		} else {
			error(const_cast<char *>("junk in compressed archive"));
		}
	}
	return 0;
}

int parse_retain_initrd(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", parse_retain_initrd);

// Only whole pages: the loader need not have aligned either end.
void free_initrd_range(unsigned long start, unsigned long end)
{
	// With 4 KiB pages, 0x1010 to 0x3800 frees only 0x2000 to 0x3000. A range without a whole page
	// frees nothing.
	if (PAGE_ALIGN(start) < (end & PAGE_MASK))
		free_initrd_mem(PAGE_ALIGN(start), end & PAGE_MASK);
}

// The pages inside the crash kernel's area stay reserved for it; the initrd's bytes there are
// wiped, since that area is what a crash dump's kernel gets to run in.
void free_initrd(void)
{
	resource_size_t start = __pa(initrd_start), end = __pa(initrd_end);
	if (crashk_res.end > crashk_res.start && start <= crashk_res.end && end > crashk_res.start) {
		// The wipe comes before any page is freed, since a freed page may already belong to
		// someone else.
		memset(reinterpret_cast<void *>(initrd_start), 0, initrd_end - initrd_start);
		if (start < crashk_res.start)
			free_initrd_range(initrd_start, (unsigned long)__va(crashk_res.start));
		// crashk_res.end is the last byte of the area, hence the + 1.
		if (end > crashk_res.end + 1)
			free_initrd_range((unsigned long)__va(crashk_res.end + 1), initrd_end);
		return;
	}
	free_initrd_range(initrd_start, initrd_end);
}

}  // namespace

extern "C" {

void error(char *x)
{
	// Later errors usually follow from the first, so the first is kept.
	if (!message)
		message = x;
}

int flush_buffer(void *bufv, unsigned int len)
{
	// The negative result tells the decompressor to stop.
	if (message)
		return -1;
	unpack_write(static_cast<char *>(bufv), len);
	return (int)len;
}

const char *unpack_to_rootfs(char *buf, unsigned len)
{
	header_buf = static_cast<char *>(kmalloc(HEADER_LEN, GFP_KERNEL));
	symlink_buf = static_cast<char *>(kmalloc(SYMLINK_BUF_LEN, GFP_KERNEL));
	name_buf = static_cast<char *>(kmalloc(NAME_BUF_LEN, GFP_KERNEL));
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			unsigned written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		// Decompressed data counts its offsets from 0. The outer offset is kept aside and
		// afterwards moved on by the compressed bytes taken.
		loff_t saved_offset = this_header;
		this_header = 0;
		const char *compress_name = nullptr;
		decompress_fn decompress =
			decompress_method(reinterpret_cast<unsigned char *>(buf), (int)len, &compress_name);
		int my_inptr = 0;
		if (decompress) {
			(void)decompress(reinterpret_cast<unsigned char *>(buf), (int)len, nullptr,
					 flush_buffer, nullptr, &my_inptr, error);
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured",
					 compress_name);
				message = msg_buf;
			}
		} else {
			error(const_cast<char *>("junk in compressed archive"));
		}
		// A finished member leaves the state at Reset; any other state means the data ended
		// partway through one.
		if (state != Reset)
			error(const_cast<char *>("junk in compressed archive"));
		// A decompressor that took nothing, or claims more than there was, would loop or run
		// past the input.
		if (!message && (my_inptr <= 0 || (unsigned)my_inptr > len))
			error(const_cast<char *>("junk in compressed archive"));
		if (message)
			break;
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= (unsigned)my_inptr;
	}
	// By now everything inside the directories has been created, so their times will hold.
	dir_utime();
	// An archive cut short before its trailer leaves its links behind: none may reach the next.
	free_hash();
	// The input ended inside a file's body, so do_copy never closed it.
	if (state == CopyFile) {
		(void)sys_close((unsigned)wfd);
		kfree(vcollected);
		vcollected = nullptr;
	}
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	name_buf = symlink_buf = header_buf = nullptr;
	return message;
}

int populate_rootfs(void)
{
	const char *err = unpack_to_rootfs(const_cast<char *>(initramfs_builtin), sizeof(initramfs_builtin));
	// Without the built-in directories and console node there is nothing to go on with, whereas a
	// bad initrd is only logged below.
	if (err)
		panic("%s", err);
	if (initrd_start && initrd_end > initrd_start) {
		printk(KERN_INFO "Unpacking initramfs...\n");
		err = unpack_to_rootfs(reinterpret_cast<char *>(initrd_start),
				       (unsigned)(initrd_end - initrd_start));
		if (err)
			printk(KERN_EMERG "Initramfs unpacking failed: %s\n", err);
		if (!do_retain_initrd)
			free_initrd();
	}
	initrd_start = 0;
	initrd_end = 0;
	return 0;
}
}

rootfs_initcall(populate_rootfs);
