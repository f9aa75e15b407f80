// ioctl dispatch: the generic commands every file answers, the regular-file ones, and the
// extent-map request records file systems fill.
#pragma once

#include <cstddef>
#include <asm/ioctls.h>
#include <quorv/compiler.h>
#include <quorv/types.h>

// Generic commands beside the terminal-range ones.
#define FIBMAP 1
#define FIGETBSZ 2
#define FIFREEZE 0xc0045877U
#define FITHAW 0xc0045878U
#define FS_IOC_FIEMAP 0xc020660bU
#define FS_IOC_RESVSP 0x402c5828U
#define FS_IOC_RESVSP64 0x402c582aU

// Extent-map request flags.
#define FIEMAP_FLAG_SYNC 0x1
#define FIEMAP_FLAG_XATTR 0x2
#define FIEMAP_FLAGS_COMPAT (FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR)

// Extent flags.
#define FIEMAP_EXTENT_LAST 0x1
#define FIEMAP_EXTENT_UNKNOWN 0x2
#define FIEMAP_EXTENT_DELALLOC 0x4
#define FIEMAP_EXTENT_ENCODED 0x8
#define FIEMAP_EXTENT_DATA_ENCRYPTED 0x80
#define FIEMAP_EXTENT_NOT_ALIGNED 0x100
#define FIEMAP_EXTENT_DATA_INLINE 0x200
#define FIEMAP_EXTENT_DATA_TAIL 0x400
#define FIEMAP_EXTENT_UNWRITTEN 0x800
#define FIEMAP_EXTENT_MERGED 0x1000

// The largest extent count whose array fits in 4 GiB after the header.
#define FIEMAP_MAX_EXTENTS (0xffffffffU / sizeof(fiemap_extent))

extern "C" {
struct buffer_head;
struct file;
struct inode;

struct fiemap_extent {
	u64 fe_logical;
	u64 fe_physical;
	u64 fe_length;
	u64 fe_reserved64[2];
	u32 fe_flags;
	u32 fe_reserved[3];
};

struct fiemap {
	u64 fm_start;
	u64 fm_length;
	u32 fm_flags;
	u32 fm_mapped_extents;
	u32 fm_extent_count;
	u32 fm_reserved;
	fiemap_extent fm_extents[];
};

struct fiemap_extent_info {
	unsigned int fi_flags;
	unsigned int fi_extents_mapped;
	unsigned int fi_extents_max;
	fiemap_extent __user *fi_extents_start;
};

struct space_resv {
	s16 l_type;
	s16 l_whence;
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};

long sys_ioctl(unsigned int fd, unsigned int cmd, unsigned long arg);
int do_vfs_ioctl(file *filp, unsigned int fd, unsigned int cmd, unsigned long arg);
long vfs_ioctl(file *filp, unsigned int cmd, unsigned long arg);
int fiemap_check_flags(fiemap_extent_info *fieinfo, u32 fs_flags);
int fiemap_fill_next_extent(fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags);
// Extent maps from a file system's block-mapping function (its get_block, never asked to
// create); the second form holds the inode's i_mutex so the size stays put.
int __generic_block_fiemap(inode *inode, fiemap_extent_info *fieinfo, u64 start, u64 len,
			   int (*map_block)(struct inode *, u64 block, buffer_head *, int));
int generic_block_fiemap(inode *inode, fiemap_extent_info *fieinfo, u64 start, u64 len,
			 int (*map_block)(struct inode *, u64 block, buffer_head *, int));
}

static_assert(sizeof(fiemap_extent) == 56);
static_assert(offsetof(fiemap_extent, fe_reserved64) == 24);
static_assert(offsetof(fiemap_extent, fe_flags) == 40);
static_assert(sizeof(fiemap) == 32);
static_assert(offsetof(fiemap, fm_flags) == 16);
static_assert(offsetof(fiemap, fm_extent_count) == 24);
static_assert(FIEMAP_MAX_EXTENTS == 76695844);
static_assert(sizeof(space_resv) == 44);
static_assert(offsetof(space_resv, l_start) == 4);
static_assert(offsetof(space_resv, l_len) == 12);
static_assert(offsetof(space_resv, l_sysid) == 20);
static_assert(offsetof(space_resv, l_pad) == 28);
