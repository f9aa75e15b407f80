// Relay channels on the host over the simulated machine's pages: the sub-buffer arithmetic
// (sizes, switching, padding, a full buffer and its consumer, oversized records), and buffer
// files read through their operations, created late, for a CPU coming up, and outliving the
// channel.
#include "fake_machine.h"
#include "host_kernel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/file.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/relay.h>

namespace {

// A client's buffer file: an inode and its dentry, as a file system would make them.
struct buf_file {
	std::string name;
	inode ino{};
	dentry d{};
};
std::vector<std::unique_ptr<buf_file>> files;
int removed;  // files the client removed
int refuse_create;  // the client's file creation fails
int make_global;

dentry *create_file(const char *name, dentry *, int mode, rchan_buf *buf, int *is_global)
{
	if (refuse_create)
		return nullptr;
	if (make_global)
		*is_global = 1;
	auto f = std::make_unique<buf_file>();
	f->name = name;
	f->ino.i_mode = (umode_t)(S_IFREG | mode);
	f->ino.i_private = buf;
	mutex_init(&f->ino.i_mutex);
	f->d.d_inode = &f->ino;
	files.push_back(std::move(f));
	return &files.back()->d;
}

int remove_file(dentry *d)
{
	removed++;
	for (auto &f : files)
		if (&f->d == d)
			f->name.clear();
	return 0;
}

buf_file *find_file(const std::string &name)
{
	for (auto &f : files)
		if (f->name == name)
			return f.get();
	return nullptr;
}

// Always switch: a writer overruns a reader that falls behind.
int overwrite(rchan_buf *, void *, void *, size_t) { return 1; }

class RelayTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
		files.clear();
		removed = refuse_create = make_global = 0;
		host_set_cpu(0);
	}
	void TearDown() override { relay_close(chan); }

	// A channel whose buffer files "cpuN" the client makes.
	rchan *open_files(size_t subbuf_size, size_t n_subbufs,
			  int (*start)(rchan_buf *, void *, void *, size_t) = nullptr)
	{
		cb = {};
		cb.subbuf_start = start;
		cb.create_buf_file = create_file;
		cb.remove_buf_file = remove_file;
		chan = relay_open("cpu", nullptr, subbuf_size, n_subbufs, &cb, nullptr);
		return chan;
	}

	// Writes a record of SIZE bytes, each the letter C; false when the channel refused it.
	bool put(size_t size, char c)
	{
		void *rec = relay_reserve(chan, size);
		if (rec)
			memset(rec, c, size);
		return rec != nullptr;
	}

	// The buffer file opened as the file system's open would, through its operations.
	struct open_file {
		file f{};
		buf_file *bf;
		explicit open_file(buf_file *b) : bf(b)
		{
			f.f_path.dentry = &b->d;
			f.f_mode = FMODE_READ;
			EXPECT_EQ(relay_file_operations.open(&b->ino, &f), 0);
		}
		~open_file() { relay_file_operations.release(&bf->ino, &f); }
		// Everything a reader gets from POS on, one read of at most CHUNK bytes at a time.
		std::string read_all(loff_t *pos, size_t chunk = 4096)
		{
			std::string all;
			char buf[4096];
			for (;;) {
				ssize_t r = relay_file_operations.read(&f, buf, chunk, pos);
				if (r <= 0)
					break;
				all.append(buf, (size_t)r);
			}
			return all;
		}
	};

	rchan_buf *buf0() { return chan->buf[0]; }

	rchan_callbacks cb{};
	rchan *chan = nullptr;
};

TEST_F(RelayTest, ChannelSizes)
{
	struct {
		size_t subbuf_size, n_subbufs, alloc_size;  // 0: no channel
	} cases[] = {
		{1000, 4, 4096}, {4096, 2, 8192}, {100, 1, 4096}, {4097, 1, 8192}, {0, 4, 0}, {4, 0, 0},
		{0x80000000u, 4, 0},  // the size wraps
	};
	for (auto &c : cases) {
		rchan *ch = relay_open(nullptr, nullptr, c.subbuf_size, c.n_subbufs, nullptr, nullptr);
		if (!c.alloc_size) {
			EXPECT_EQ(ch, nullptr) << c.subbuf_size << "x" << c.n_subbufs;
			continue;
		}
		ASSERT_NE(ch, nullptr) << c.subbuf_size << "x" << c.n_subbufs;
		EXPECT_EQ(ch->alloc_size, c.alloc_size);
		EXPECT_EQ(ch->version, 7u);
		EXPECT_EQ(ch->buf[0]->page_count, c.alloc_size / 4096);
		EXPECT_EQ(ch->buf[0]->data, ch->buf[0]->start);
		EXPECT_EQ(ch->buf[1], nullptr);  // offline
		relay_close(ch);
	}
}

TEST_F(RelayTest, SwitchRecordsPaddingAndRefusesOversizedRecords)
{
	chan = relay_open(nullptr, nullptr, 100, 4, nullptr, nullptr);
	ASSERT_NE(chan, nullptr);
	rchan_buf *b = buf0();
	char *start = (char *)b->start;
	// Exactly a sub-buffer fits at its start only.
	EXPECT_EQ(relay_reserve(chan, 100), start);
	EXPECT_EQ(relay_reserve(chan, 30), start + 100);
	EXPECT_EQ(b->padding[0], 0u);
	EXPECT_EQ(relay_reserve(chan, 100), start + 200);
	EXPECT_EQ(b->padding[1], 70u);
	EXPECT_EQ(b->prev_padding, 70u);
	EXPECT_EQ(b->subbufs_produced, 2u);
	// Without a file the finished sub-buffers' data is counted for when one comes.
	EXPECT_EQ(b->early_bytes, 130u);
	// One byte more is never stored, and the current sub-buffer is left as it was.
	EXPECT_EQ(relay_reserve(chan, 101), nullptr);
	EXPECT_EQ(chan->last_toobig, 101u);
	EXPECT_EQ(b->subbufs_produced, 2u);
	EXPECT_EQ(b->offset, 100u);
	host_log_clear();
	relay_close(chan);
	chan = nullptr;
	EXPECT_NE(host_log().find("relay: one or more items not logged [item size (101) > sub-buffer "
				  "size (100)]\n"),
		  std::string::npos)
		<< host_log();
}

TEST_F(RelayTest, FullBufferStopsUntilASubBufferIsConsumed)
{
	chan = relay_open(nullptr, nullptr, 16, 4, nullptr, nullptr);
	ASSERT_NE(chan, nullptr);
	rchan_buf *b = buf0();
	for (char c = 'a'; c < 'd'; c++)  // three switches accepted
		ASSERT_TRUE(put(16, c));
	ASSERT_TRUE(put(16, 'd'));
	EXPECT_FALSE(relay_buf_full(b));
	// The fourth switch would reuse unread data: refused, the buffer stops.
	EXPECT_FALSE(put(1, 'e'));
	EXPECT_TRUE(relay_buf_full(b));
	EXPECT_EQ(b->offset, 17u);
	EXPECT_EQ(b->subbufs_produced, 4u);
	EXPECT_FALSE(put(1, 'e'));  // still stopped, nothing counted twice
	EXPECT_EQ(b->subbufs_produced, 4u);
	// Consumption: ignored when out of range, never past what was produced.
	relay_subbufs_consumed(chan, 0, 5);
	relay_subbufs_consumed(chan, NR_CPUS, 1);
	relay_subbufs_consumed(chan, 1, 1);
	EXPECT_EQ(b->subbufs_consumed, 0u);
	relay_subbufs_consumed(chan, 0, 1);
	EXPECT_TRUE(put(1, 'e'));
	EXPECT_EQ(((char *)b->start)[0], 'e');
	EXPECT_EQ(b->subbufs_produced, 4u);
	relay_subbufs_consumed(chan, 0, 4);
	EXPECT_EQ(b->subbufs_consumed, 4u);
	// A reset empties the buffer.
	relay_reset(chan);
	EXPECT_EQ(b->subbufs_produced, 0u);
	EXPECT_EQ(b->offset, 0u);
	EXPECT_EQ(b->data, b->start);
}

TEST_F(RelayTest, ReadSkipsPaddingAndFollowsTheWriter)
{
	ASSERT_NE(open_files(10, 4), nullptr);
	ASSERT_TRUE(put(6, 'a'));
	ASSERT_TRUE(put(6, 'b'));  // 'a' leaves 4 bytes of padding
	ASSERT_TRUE(put(10, 'c'));
	ASSERT_TRUE(put(3, 'd'));
	open_file f(find_file("cpu0"));
	// The file's size is the data of the finished sub-buffers.
	EXPECT_EQ(f.bf->ino.i_size, 22);
	loff_t pos = 0;
	EXPECT_EQ(f.read_all(&pos, 5), "aaaaaabbbbbbccccccccccddd");
	EXPECT_EQ(f.read_all(&pos), "");
	ASSERT_TRUE(put(2, 'e'));
	EXPECT_EQ(f.read_all(&pos), "ee");
	// A read starting inside a sub-buffer's padding goes on at the next sub-buffer.
	loff_t in_padding = 7;
	EXPECT_EQ(f.read_all(&in_padding), "");  // everything was consumed
	relay_reset(chan);
	ASSERT_TRUE(put(6, 'x'));
	ASSERT_TRUE(put(6, 'y'));
	in_padding = 7;
	EXPECT_EQ(f.read_all(&in_padding), "yyyyyy");
}

TEST_F(RelayTest, LappedReaderSkipsToTheOldestWholeSubBuffer)
{
	ASSERT_NE(open_files(4, 4, overwrite), nullptr);
	for (char c = 'a'; c <= 'f'; c++)
		ASSERT_TRUE(put(4, c));
	// Six sub-buffers written into four: 'a' and 'b' are gone; the reader starts at the oldest
	// left and reads on into the one being written.
	open_file f(find_file("cpu0"));
	loff_t pos = 0;
	EXPECT_EQ(f.read_all(&pos), "ccccddddeeeeffff");
}

TEST_F(RelayTest, FlushPublishesThePartialSubBuffer)
{
	ASSERT_NE(open_files(8, 2), nullptr);
	ASSERT_TRUE(put(3, 'a'));
	relay_flush(chan);
	rchan_buf *b = buf0();
	EXPECT_EQ(b->subbufs_produced, 1u);
	EXPECT_EQ(b->padding[0], 5u);
	EXPECT_EQ(b->dentry->d_inode->i_size, 3);
	open_file f(find_file("cpu0"));
	loff_t pos = 0;
	EXPECT_EQ(f.read_all(&pos), "aaa");
}

TEST_F(RelayTest, LateFilesStartWithTheEarlyBytes)
{
	cb = {};
	cb.create_buf_file = create_file;
	cb.remove_buf_file = remove_file;
	chan = relay_open(nullptr, nullptr, 8, 4, &cb, nullptr);
	ASSERT_NE(chan, nullptr);
	ASSERT_TRUE(put(5, 'a'));
	ASSERT_TRUE(put(5, 'b'));
	EXPECT_EQ(find_file("cpu0"), nullptr);
	EXPECT_EQ(relay_late_setup_files(nullptr, "cpu", nullptr), -EINVAL);
	EXPECT_EQ(relay_late_setup_files(chan, nullptr, nullptr), -EINVAL);
	ASSERT_EQ(relay_late_setup_files(chan, "cpu", nullptr), 0);
	EXPECT_EQ(buf0()->dentry->d_inode->i_size, 5);
	EXPECT_EQ(relay_late_setup_files(chan, "other", nullptr), -EEXIST);
	EXPECT_STREQ(chan->base_filename, "cpu");
	open_file f(find_file("cpu0"));
	EXPECT_EQ(f.bf->ino.i_mode & 0777, 0400u);
	loff_t pos = 0;
	EXPECT_EQ(f.read_all(&pos), "aaaaabbbbb");
}

TEST_F(RelayTest, BufferFileOutlivesItsChannelUntilClosed)
{
	ASSERT_NE(open_files(8, 2), nullptr);
	ASSERT_TRUE(put(4, 'z'));
	{
		open_file f(find_file("cpu0"));
		relay_close(chan);
		chan = nullptr;
		EXPECT_EQ(removed, 0);
		loff_t pos = 0;
		EXPECT_EQ(f.read_all(&pos), "zzzz");
	}
	EXPECT_EQ(removed, 1);
	EXPECT_EQ(find_file("cpu0"), nullptr);
}

TEST_F(RelayTest, CpuComingUpGetsABufferOrIsRefused)
{
	ASSERT_NE(open_files(8, 2), nullptr);
	EXPECT_EQ(relay_hotcpu_callback(nullptr, CPU_ONLINE, (void *)3), NOTIFY_OK);
	EXPECT_EQ(chan->buf[3], nullptr);
	EXPECT_EQ(relay_hotcpu_callback(nullptr, CPU_UP_PREPARE, (void *)3), NOTIFY_OK);
	ASSERT_NE(chan->buf[3], nullptr);
	EXPECT_EQ(chan->buf[3]->cpu, 3u);
	EXPECT_NE(find_file("cpu3"), nullptr);
	// A buffer it already has stays.
	rchan_buf *b3 = chan->buf[3];
	EXPECT_EQ(relay_hotcpu_callback(nullptr, CPU_UP_PREPARE_FROZEN, (void *)3), NOTIFY_OK);
	EXPECT_EQ(chan->buf[3], b3);
	refuse_create = 1;
	host_log_clear();
	EXPECT_EQ(relay_hotcpu_callback(nullptr, CPU_UP_PREPARE, (void *)5), NOTIFY_BAD);
	EXPECT_EQ(chan->buf[5], nullptr);
	EXPECT_NE(host_log().find("relay_hotcpu_callback: cpu 5 buffer creation failed\n"), std::string::npos);
}

TEST_F(RelayTest, GlobalChannelSharesOneBuffer)
{
	make_global = 1;
	ASSERT_NE(open_files(8, 2), nullptr);
	EXPECT_TRUE(chan->is_global);
	EXPECT_EQ(relay_hotcpu_callback(nullptr, CPU_UP_PREPARE, (void *)2), NOTIFY_OK);
	EXPECT_EQ(chan->buf[2], chan->buf[0]);
	host_set_cpu(2);
	ASSERT_TRUE(put(3, 'g'));
	host_set_cpu(0);
	EXPECT_EQ(find_file("cpu2"), nullptr);
	{
		open_file f(find_file("cpu0"));
		loff_t pos = 0;
		EXPECT_EQ(f.read_all(&pos), "ggg");
	}
	relay_close(chan);
	chan = nullptr;
	EXPECT_EQ(removed, 1);
}

}  // namespace
