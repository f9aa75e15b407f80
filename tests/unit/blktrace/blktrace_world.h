// What the block tracing suites share: a disk whose queue nothing drives (the tests fire the
// block layer's tracepoints themselves) on a debugfs mount, and the files read and written
// through the open-file path.
#pragma once

#include "host_kernel.h"
#include "percpu_host.h"
#include "ramfs_world.h"

#include "../../../kernel/trace/blktrace_internal.h"

#include <string>

#include <quorv/beancounter.h>
#include <quorv/bio.h>
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/genhd.h>
#include <quorv/sched.h>
#include <trace/block.h>

constexpr u32 DISK_DEV = (8u << 20) | 16;

struct TraceDisk {
	TraceDisk()
	{
		strcpy(disk.disk_name, "hostdisk");
		disk.part0.nr_sects = 1 << 20;
		disk.queue = &q;
		bdev.bd_disk = &disk;
		bdev.bd_part = &disk.part0;
		bdev.bd_contains = &bdev;
		bdev.bd_dev = DISK_DEV;
		mutex_init(&bdev.bd_mutex);
	}
	request_queue q{};
	gendisk disk{};
	block_device bdev{};
};

class BlkTraceWorld : public RamfsWorld {
protected:
	// INIT runs once per program, after debugfs is up.
	void up(void (*init)())
	{
		RamfsWorld::SetUp();
		static bool ready = false;
		if (!ready) {
			ub_init_early();
			ASSERT_EQ(debugfs_init(), 0);
			if (init)
				init();
			// The file counter and the core's per-CPU data live on across tests.
			host_percpu_keep_allocated();
			ready = true;
		}
		dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
		ASSERT_FALSE(IS_ERR(dbg));
		fs.root = fs.pwd = {dbg, dbg->mnt_root};
	}
	void TearDown() override
	{
		blk_trace_shutdown(&d.q);
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		mntput(dbg);
		RamfsWorld::TearDown();
	}
	std::string read(const std::string &path)
	{
		file *f = filp_open(path.c_str(), O_RDONLY, 0);
		if (IS_ERR(f))
			return "open failed";
		std::string all;
		loff_t pos = 0;
		char buf[4096];
		ssize_t r;
		while ((r = vfs_read(f, buf, sizeof(buf), &pos)) > 0)
			all.append(buf, (size_t)r);
		fput(f);
		return all;
	}
	ssize_t write(const std::string &path, const std::string &text)
	{
		file *f = filp_open(path.c_str(), O_WRONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		ssize_t r = vfs_write(f, text.data(), text.size(), &pos);
		fput(f);
		return r;
	}
	static bio bare_bio(unsigned long rw, sector_t sector, unsigned int bytes)
	{
		bio b{};
		b.bi_rw = rw;
		b.bi_sector = sector;
		b.bi_size = bytes;
		b.bi_flags = 1UL << BIO_STATE_UPTODATE;
		return b;
	}
	TraceDisk d;
	vfsmount *dbg = nullptr;
};
