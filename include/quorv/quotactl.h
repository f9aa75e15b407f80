/*
 * Fixes the numbers and record layouts that user programs pass to the quota call. A command word
 * carries both the command and the quota type, and the command's numeric range tells which of
 * three families it belongs to. The static assertions pin the record sizes, since a changed size
 * would break programs already built.
 */
#pragma once
// The quota control call's command words and the records it copies across the boundary.
#include <quorv/compiler.h>
#include <quorv/types.h>

#define SUBCMDMASK 0x00ff
#define SUBCMDSHIFT 8
// QCMD(Q_GETQUOTA, GRPQUOTA) is 0x800007 << 8 | 1 = 0x80000701.
#define QCMD(cmd, type) (((cmd) << SUBCMDSHIFT) | ((type) & SUBCMDMASK))

#define Q_SYNC 0x800001
#define Q_QUOTAON 0x800002
#define Q_QUOTAOFF 0x800003
#define Q_GETFMT 0x800004
#define Q_GETINFO 0x800005
#define Q_SETINFO 0x800006
#define Q_GETQUOTA 0x800007
#define Q_SETQUOTA 0x800008

#define XQM_CMD(x) (('X' << 8) + (x))
// Looks at bits 8 to 15 only: Q_XGETQUOTA is 0x5803 and matches, Q_GETQUOTA has zero there and
// does not.
#define XQM_COMMAND(x) (((x) & (0xff << 8)) == ('X' << 8))
#define Q_XQUOTAON XQM_CMD(1)
#define Q_XQUOTAOFF XQM_CMD(2)
#define Q_XGETQUOTA XQM_CMD(3)
#define Q_XSETQLIM XQM_CMD(4)
#define Q_XGETQSTAT XQM_CMD(5)
#define Q_XQUOTARM XQM_CMD(6)
#define Q_XQUOTASYNC XQM_CMD(7)
#define XQM_PRJQUOTA 2
#define XQM_MAXQUOTAS 3

// The older numbering: every subcommand in this range is one of these or unknown.
#define QC_FIRST 0x100
// The range ends below 0x5801 and 0x800001, so a range test alone separates this family from the
// other two.
#define QC_LAST 0x2fff
#define QC_QUOTAON 0x0100
#define QC_QUOTAOFF 0x0200
#define QC_SYNC 0x0600
#define QC_SETQLIM 0x0700
#define QC_GETINFO 0x0900
#define QC_SETINFO 0x0a00
#define QC_SETGRACE 0x0b00
#define QC_SETFLAGS 0x0c00
#define QC_GETQUOTA 0x0d00
#define QC_SETQUOTA 0x0e00
#define QC_SETUSE 0x0f00
#define QC_GETSTATS 0x1100
// Differs from V1_DQF_RSQUASH, which is 1, so the flag has to be translated between the two
// records, not copied.
#define V1C_DQF_RSQUASH 0x10

struct fs_disk_quota {
	s8 d_version;
	s8 d_flags;
	u16 d_fieldmask;
	u32 d_id;
	u64 d_blk_hardlimit;
	u64 d_blk_softlimit;
	u64 d_ino_hardlimit;
	u64 d_ino_softlimit;
	u64 d_bcount;
	u64 d_icount;
	s32 d_itimer;
	s32 d_btimer;
	u16 d_iwarns;
	u16 d_bwarns;
	// Fills offsets 68 to 71, so that the u64 fields after it start at 72 whether u64 aligns to 4
	// or 8 bytes.
	s32 d_padding2;
	u64 d_rtb_hardlimit;
	u64 d_rtb_softlimit;
	u64 d_rtbcount;
	s32 d_rtbtimer;
	u16 d_rtbwarns;
	s16 d_padding3;
	char d_padding4[8];
} __attribute__((aligned(4)));

struct fs_qfilestat {
	u64 qfs_ino;
	u64 qfs_nblks;
	u32 qfs_nextents;
} __attribute__((packed, aligned(4)));

// Offsets 1 and 5 to 7 are gaps that no field covers; clear the whole record before filling it for
// user space.
struct fs_quota_stat {
	s8 qs_version;
	u16 qs_flags;
	s8 qs_pad;
	fs_qfilestat qs_uquota;
	fs_qfilestat qs_gquota;
	u32 qs_incoredqs;
	s32 qs_btimelimit;
	s32 qs_itimelimit;
	s32 qs_rtbtimelimit;
	u16 qs_bwarnlimit;
	u16 qs_iwarnlimit;
} __attribute__((aligned(4)));

// Packing keeps dqb_curspace at offset 20, right after five u32 fields; 8-byte alignment would
// move it to 24.
struct v1c_mem_dqblk {
	u32 dqb_ihardlimit;
	u32 dqb_isoftlimit;
	u32 dqb_curinodes;
	u32 dqb_bhardlimit;
	u32 dqb_bsoftlimit;
	u64 dqb_curspace;
	u32 dqb_btime;
	u32 dqb_itime;
} __attribute__((packed));

struct v1c_mem_dqinfo {
	u32 dqi_bgrace;
	u32 dqi_igrace;
	u32 dqi_flags;
	u32 dqi_blocks;
	u32 dqi_free_blk;
	u32 dqi_free_entry;
};

struct v1c_dqstats {
	u32 lookups;
	u32 drops;
	u32 reads;
	u32 writes;
	u32 cache_hits;
	u32 allocated_dquots;
	u32 free_dquots;
	u32 syncs;
	u32 version;
};

static_assert(sizeof(fs_disk_quota) == 112);
static_assert(sizeof(fs_quota_stat) == 68);
static_assert(sizeof(v1c_mem_dqblk) == 36);
static_assert(sizeof(v1c_mem_dqinfo) == 24);
static_assert(sizeof(v1c_dqstats) == 36);

struct super_block;
// Repeats the typedef in quota.h, which is legal only while both name the same type.
typedef u32 qid_t;

extern "C" {
int check_quotactl_valid(super_block *sb, int type, int cmd, qid_t id);
super_block *quotactl_block(const char __user *special);
// cmd is unsigned because QCMD can set the top bit; a signed right shift would smear it across the
// command.
long sys_quotactl(unsigned int cmd, const char __user *special, qid_t id, void __user *addr);
}
