// Sequential record files: reads and seeks at byte offsets over a client's records, buffer
// growth at the exact fitting limits, skipped records and the output helpers.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

#include <string>
#include <vector>

namespace {

// The client: record i prints records[i]; an entry "SKIP" makes show return 1.
std::vector<std::string> records;
// Counts show calls across rec_show and show_single, so a test can tell text served from the
// buffer from a record shown again.
int shows;
bool use_printf;

// The position is a record index, not a byte offset. The returned pointer leads into the vector,
// so records must not change while a read runs; an index equal to the size yields nullptr, the end
// mark.
void *rec_start(seq_file *, loff_t *pos) { return *pos < (loff_t)records.size() ? &records[*pos] : nullptr; }
// The index moves on even past the last record, so a finished walk leaves it at records.size() and
// a later start there finds the end at once.
void *rec_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return rec_start(nullptr, pos);
}
void rec_stop(seq_file *, void *) {}
int rec_show(seq_file *m, void *v)
{
	shows++;
	auto *s = (std::string *)v;
	if (*s == "SKIP") {
		// Text goes into the buffer before the skip is reported, so the tests also show that the
		// caller throws away what a skipped record wrote.
		seq_puts(m, "never seen");
		return 1;
	}
	// Overflow shows in the buffer; a negative result would end the read.
	if (use_printf)
		seq_printf(m, "%s", s->c_str());
	else
		seq_puts(m, s->c_str());
	return 0;
}

const seq_operations rec_ops = {.start = rec_start, .stop = rec_stop, .next = rec_next, .show = rec_show};

class SeqFileTest : public ::testing::Test {
protected:
	file f{};

	void SetUp() override
	{
		host_reset();
		records.clear();
		shows = 0;
		use_printf = false;
		// FMODE_PWRITE is set beforehand so that the check after the open proves that seq_open
		// takes it away.
		f.f_mode = FMODE_READ | FMODE_PWRITE;
		ASSERT_EQ(seq_open(&f, &rec_ops), 0);
		EXPECT_EQ(f.f_mode & FMODE_PWRITE, 0u);
	}
	void TearDown() override { seq_release(nullptr, &f); }

	seq_file *m() { return (seq_file *)f.private_data; }

	// Reads at the file position in chunks of the given size until the end.
	std::string read_all(size_t chunk)
	{
		std::string out;
		std::vector<char> buf(chunk);
		for (;;) {
			// Reading goes on from wherever f.f_pos stands, so a test can take a few bytes first
			// and collect the rest here. A negative result fails the expectation and still ends
			// the loop.
			ssize_t n = seq_read(&f, buf.data(), chunk, &f.f_pos);
			EXPECT_GE(n, 0);
			if (n <= 0)
				return out;
			out.append(buf.data(), n);
		}
	}
};

TEST_F(SeqFileTest, BufferGrowsOnlyWhenRecordDoesNotFitStrictly)
{
	// A record fits when its length stays below the buffer size: 4095 bytes fit in 4096, while
	// 4096 bytes need 8192. For 9000 the size doubles twice, 4096 to 8192 to 16384. Both output
	// helpers must follow the same rule.
	for (bool printf_form : {false, true}) {
		struct {
			size_t len;
			size_t size;
		} cases[] = {{4095, 4096}, {4096, 8192}, {9000, 16384}};
		for (auto &c : cases) {
			// Each case opens anew, since a buffer already grown by a longer record would hide the
			// size that this one asks for.
			seq_release(nullptr, &f);
			f.private_data = nullptr;
			f.f_pos = 0;
			ASSERT_EQ(seq_open(&f, &rec_ops), 0);
			use_printf = printf_form;
			records = {std::string(c.len, 'x'), "tail"};
			EXPECT_TRUE(read_all(100000) == records[0] + "tail") << c.len;
			EXPECT_EQ(m()->size, c.size) << c.len << " printf " << printf_form;
		}
	}
}

TEST_F(SeqFileTest, ShortReadsContinueInsideRecordWithoutShowingAgain)
{
	records = {"alpha\n", "beta\n", "gamma\n"};
	char buf[4];
	// The first read stops inside "alpha\n"; the second returns only the three bytes left of that
	// record, and they come from the buffer. The lengths 6, 5 and 6 add up to the final position
	// 17.
	ASSERT_EQ(seq_read(&f, buf, 3, &f.f_pos), 3);
	EXPECT_EQ(std::string(buf, 3), "alp");
	int shows_after_first = shows;
	ASSERT_EQ(seq_read(&f, buf, 3, &f.f_pos), 3);
	EXPECT_EQ(std::string(buf, 3), "ha\n");
	EXPECT_EQ(shows, shows_after_first);
	EXPECT_EQ(read_all(2), "beta\ngamma\n");
	EXPECT_EQ(f.f_pos, 17);
}

TEST_F(SeqFileTest, ReadAtArbitraryOffsetRewalks)
{
	records = {"0123\n", "abcdef\n", "XYZ\n"};
	const std::string whole = "0123\nabcdef\nXYZ\n";
	for (loff_t off = 0; off <= (loff_t)whole.size(); off++) {
		char buf[64];
		// Each read gets its own position, while the previous one ended at 16. The offset
		// therefore does not match where the sequence stands, and the records are walked again:
		// offset 7 lands on the 'c' of the second record, and offset 16 gives an empty read.
		loff_t pos = off;
		ssize_t n = seq_read(&f, buf, sizeof(buf), &pos);
		ASSERT_GE(n, 0);
		EXPECT_EQ(std::string(buf, n), whole.substr(off)) << off;
		EXPECT_EQ(pos, (loff_t)whole.size());
	}
}

TEST_F(SeqFileTest, PositiveShowSkipsRecord)
{
	// The trailing skipped record matters: after "b\n" the read must reach the end and return 0
	// instead of stopping on a record without text.
	records = {"a\n", "SKIP", "b\n", "SKIP"};
	EXPECT_EQ(read_all(1), "a\nb\n");
	EXPECT_EQ(read_all(100), "");
	loff_t pos = 0;
	char buf[16];
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &pos), 4);
	EXPECT_EQ(std::string(buf, 4), "a\nb\n");
}

TEST_F(SeqFileTest, Seeks)
{
	records = {"one\n", "two\n"};
	EXPECT_EQ(seq_lseek(&f, 0, SEEK_END), -EINVAL);
	EXPECT_EQ(seq_lseek(&f, -1, SEEK_SET), -EINVAL);
	// In "one\ntwo\n" offset 5 is the 'w', and one further is the final 'o', so the read after the
	// seeks returns just "o\n".
	EXPECT_EQ(seq_lseek(&f, 5, SEEK_SET), 5);
	EXPECT_EQ(seq_lseek(&f, 1, SEEK_CUR), 6);
	EXPECT_EQ(f.f_pos, 6);
	EXPECT_EQ(read_all(100), "o\n");
	EXPECT_EQ(seq_lseek(&f, 0, SEEK_SET), 0);
	EXPECT_EQ(read_all(3), "one\ntwo\n");
}

TEST_F(SeqFileTest, FaultingBufferGivesEfaultAndRestartsClean)
{
	records = {"data\n"};
	// Address 16 stands for a user buffer that cannot be written. The position must stay at 0, as
	// no byte was delivered.
	EXPECT_EQ(seq_read(&f, (char *)16, 10, &f.f_pos), -EFAULT);
	EXPECT_EQ(f.f_pos, 0);
}

int show_single(seq_file *m, void *)
{
	shows++;
	return seq_printf(m, "value %d\n", *(int *)m->private_);
}

TEST(SeqFileSingle, ReadsItsRecordOnce)
{
	host_reset();
	file f{};
	int v = 42;
	shows = 0;
	// The address of v travels as the private pointer that show_single reads, so v must live until
	// the release.
	ASSERT_EQ(single_open(&f, show_single, &v), 0);
	char buf[64];
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &f.f_pos), 9);
	EXPECT_EQ(std::string(buf, 9), "value 42\n");
	EXPECT_EQ(seq_read(&f, buf, sizeof(buf), &f.f_pos), 0);
	EXPECT_EQ(shows, 1);
	single_release(nullptr, &f);
}

TEST(SeqFileOutput, EscapesAndFittingRules)
{
	host_reset();
	// The seq_file is built by hand over a 16-byte array, without open or release, so count can be
	// set freely to reach each limit.
	seq_file m{};
	char buf[16];
	m.buf = buf;
	m.size = sizeof(buf);

	// Escapes are a backslash and three octal digits: space is 040 and tab is 011, which makes 1 +
	// 4 + 1 + 4 + 1 = 11 bytes.
	EXPECT_EQ(seq_escape(&m, "a b\tc", " \t"), 0);
	EXPECT_EQ(std::string(buf, m.count), "a\\040b\\011c");
	// an escape needs four bytes: three left is overflow
	m.count = 13;
	EXPECT_EQ(seq_escape(&m, " ", " "), -1);
	// A count equal to the size is the overflow mark that callers look for.
	EXPECT_EQ(m.count, m.size);

	// seq_putc may use the last byte, going from 15 to 16, whereas seq_write needs the sum to stay
	// below the size.
	m.count = 15;
	EXPECT_EQ(seq_putc(&m, 'z'), 0);
	EXPECT_EQ(seq_putc(&m, 'z'), -1);
	m.count = 10;
	EXPECT_EQ(seq_write(&m, "12345", 5), 0);  // count 15 < 16
	m.count = 10;
	EXPECT_EQ(seq_write(&m, "123456", 6), -1);
	EXPECT_EQ(m.count, m.size);

	char path[32] = "xx/a b";
	EXPECT_EQ(mangle_path(path, path + 2, " "), nullptr);  // escape would overtake the source
	char room[32] = "\0\0\0\0/a b";
	// With four bytes of room the escape fills indexes 2 to 5 while the source has been read up to
	// index 6, so the 'b' at 7 is still intact. The result points one past the last character
	// written.
	char *end = mangle_path(room, room + 4, " ");
	ASSERT_NE(end, nullptr);
	EXPECT_EQ(std::string(room, end), "/a\\040b");
}

TEST(SeqFileList, StartHeadAndNext)
{
	list_head head, a, b;
	INIT_LIST_HEAD(&head);
	list_add_tail(&a, &head);
	list_add_tail(&b, &head);
	EXPECT_EQ(seq_list_start(&head, 0), &a);
	EXPECT_EQ(seq_list_start(&head, 1), &b);
	EXPECT_EQ(seq_list_start(&head, 2), nullptr);
	// Here position 0 stands for the list head itself, which leaves room for a heading line, so
	// the entries shift by one against seq_list_start.
	EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	EXPECT_EQ(seq_list_start_head(&head, 1), &a);
	loff_t pos = 0;
	EXPECT_EQ(seq_list_next(&a, &head, &pos), &b);
	// The position advances at the end of the list too, from 1 to 2, so a later start at 2 finds
	// nothing.
	EXPECT_EQ(seq_list_next(&b, &head, &pos), nullptr);
	EXPECT_EQ(pos, 2);
}

}  // namespace
