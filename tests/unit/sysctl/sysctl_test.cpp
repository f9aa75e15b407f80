// The tunables tree: text handlers (vectors, bounds, scaling, strings, garbage), binary
// strategies, registration with attachment below shared directories, the walk, unregistration,
// permissions inside and outside a container, the table check and the numbered call.
#include <gtest/gtest.h>
#include <string>

#include "host_kernel.h"

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/ve.h>

namespace {

// Builds an entry with the fields the handlers under test work from. Tests that register it
// replace the name and put it in a zeroed array, so that the element after it ends the table.
ctl_table entry(void *data, int maxlen, proc_handler *h, void *min = nullptr, void *max = nullptr)
{
	ctl_table t{};
	t.procname = "t";
	t.data = data;
	t.maxlen = maxlen;
	t.mode = 0644;
	t.proc_handler = h;
	t.extra1 = min;
	t.extra2 = max;
	return t;
}

// Writes text through the handler: the result and the length it reports.
std::pair<int, size_t> write_text(ctl_table *t, const std::string &text)
{
	// The handler takes a writable char pointer, so the text is copied. The size leaves out the
	// terminator: "1 2 3\n" goes in as 6 bytes.
	std::string buf = text;
	size_t len = buf.size();
	loff_t pos = 0;
	int r = t->proc_handler(t, 1, buf.data(), &len, &pos);
	return {r, len};
}

// The result is cut to the length the handler reports, so comparisons see exactly the bytes it
// produced. A failing handler marks the test failed but still returns a string.
std::string read_text(ctl_table *t, size_t room = 256, loff_t pos = 0)
{
	std::string buf(room, '\0');
	size_t len = room;
	int r = t->proc_handler(t, 0, buf.data(), &len, &pos);
	EXPECT_EQ(r, 0);
	buf.resize(len);
	return buf;
}

TEST(sysctl_text, IntVectorPartialWriteKeepsTheRestAndReadsBackTabSeparated)
{
	// The old values differ from the ones written, so an element that was skipped shows up: three
	// numbers arrive for four elements, and the last keeps its 7.
	int v[4] = {7, 4, 1, 7};
	ctl_table t = entry(v, sizeof(v), proc_dointvec);
	auto [r, len] = write_text(&t, "1 2 3\n");
	EXPECT_EQ(r, 0);
	// All six bytes count as taken, the newline included, although one element got no value.
	EXPECT_EQ(len, 6u);
	EXPECT_EQ(v[0], 1);
	EXPECT_EQ(v[2], 3);
	EXPECT_EQ(v[3], 7);
	EXPECT_EQ(read_text(&t), "1\t2\t3\t7\n");
	// A vector is not resumed from the middle: a read at a position other than 0 gives the end of
	// the file at once.
	EXPECT_EQ(read_text(&t, 256, 3), "");
	// A short buffer gets what fits and no newline.
	EXPECT_EQ(read_text(&t, 3), "1\t2");
}

TEST(sysctl_text, IntWritesOfGarbageFailOrTakeEffectButNeverOverrun)
{
	// The failing rows expect 5, the value set before each write, so a refusal must leave the
	// variable alone. The two large powers matter because they would wrap: 4294967296 is 2^32 and
	// 18446744073709551616 is 2^64, and both become 0 when cut to fewer bits. They have to be
	// refused before any narrowing.
	struct {
		const char *text;
		int result;
		int stored;
	} cases[] = {
		{"0x10", 0, 16},
		{"010", 0, 8},
		{"-42", 0, -42},
		{"12abc", -EINVAL, 5},
		{"abc", -EINVAL, 5},
		{"", 0, 5},  // nothing to do
		{"   \n", -EINVAL, 5},
		{"-", -EINVAL, 5},
		{"99999999999999999999999999", -EINVAL, 5},
		{"18446744073709551616", -EINVAL, 5},
		{"4294967296", -EINVAL, 5},
		{"0x", -EINVAL, 5},
		{"7\t\n  ", 0, 7},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		int v = 5;
		ctl_table t = entry(&v, sizeof(v), proc_dointvec);
		EXPECT_EQ(write_text(&t, c.text).first, c.result);
		EXPECT_EQ(v, c.stored);
	}
}

TEST(sysctl_text, MinMaxRefusesOutOfRangeOnlyWhenNothingWasAccepted)
{
	int min = 0, max = 100;
	int v[2] = {1, 2};
	ctl_table t = entry(v, sizeof(v), proc_dointvec_minmax, &min, &max);
	EXPECT_EQ(write_text(&t, "-5").first, -EINVAL);
	EXPECT_EQ(write_text(&t, "101").first, -EINVAL);
	// 4294967295 would turn into -1 in a 32-bit int; read as either number it lies outside 0 to
	// 100.
	EXPECT_EQ(write_text(&t, "4294967295").first, -EINVAL);
	EXPECT_EQ(v[0], 1);
	// The 50 is stored before -5 is refused. Having accepted something, the call returns 0, and
	// the shorter length tells the writer where it stopped.
	auto [r, len] = write_text(&t, "50 -5");
	EXPECT_EQ(r, 0);
	EXPECT_LT(len, 5u);
	EXPECT_EQ(v[0], 50);
	EXPECT_EQ(v[1], 2);

	// The "only 1" tunable.
	int one = 1, disabled = 0;
	// With the same number as both bounds, 1 is the one value that can be written. The starting 0
	// lies outside the bounds, which is fine because they apply to writes.
	ctl_table once = entry(&disabled, sizeof(int), proc_dointvec_minmax, &one, &one);
	EXPECT_EQ(write_text(&once, "0").first, -EINVAL);
	EXPECT_EQ(write_text(&once, "1").first, 0);
	EXPECT_EQ(disabled, 1);
}

TEST(sysctl_text, UlongVectorSkipsNegativeAndOutOfBoundValuesSilently)
{
	unsigned long v[2] = {10, 20};
	// The bounds are arrays here, one pair for each element: 5 to 15 for the first and 0 to 1000
	// for the second.
	unsigned long min[2] = {5, 0}, max[2] = {15, 1000};
	ctl_table t = entry(v, sizeof(v), proc_doulongvec_minmax, min, max);
	// Unlike the int handler, which answers -EINVAL for a lone bad value, this one reports success
	// and leaves the element unchanged.
	EXPECT_EQ(write_text(&t, "-3").first, 0);
	EXPECT_EQ(v[0], 10u);
	// 16 is above the first bound of 15 and is skipped, but parsing goes on and 999 still lands in
	// the second element.
	EXPECT_EQ(write_text(&t, "16 999").first, 0);
	EXPECT_EQ(v[0], 10u);
	EXPECT_EQ(v[1], 999u);
	EXPECT_EQ(read_text(&t), "10\t999\n");
	EXPECT_EQ(write_text(&t, "x").first, -EINVAL);
}

TEST(sysctl_text, ScaledHandlersConvertBetweenTheFileAndTheVariable)
{
	int j = 0;
	ctl_table t = entry(&j, sizeof(j), proc_dointvec_jiffies);
	EXPECT_EQ(write_text(&t, "5").first, 0);
	EXPECT_EQ(j, 5 * HZ);
	EXPECT_EQ(read_text(&t), "5\n");
	// The product with HZ must fit an int. With an HZ of 250, 8589935 * 250 is 2147483750, just
	// above the largest int, 2147483647.
	EXPECT_EQ(write_text(&t, "8589935").first, -EINVAL);
	EXPECT_EQ(j, 5 * HZ);

	// The file counts hundredths of a second here, so 100 in the text is HZ in the variable.
	ctl_table u = entry(&j, sizeof(j), proc_dointvec_userhz_jiffies);
	EXPECT_EQ(write_text(&u, "100").first, 0);
	EXPECT_EQ(j, HZ);
	EXPECT_EQ(read_text(&u), "100\n");
	// With an HZ of 250, 2147483647 / 250 * 100 is 858993400 in integer arithmetic; this value is
	// one more.
	EXPECT_EQ(write_text(&u, "858993401").first, -EINVAL);

	ctl_table m = entry(&j, sizeof(j), proc_dointvec_ms_jiffies);
	EXPECT_EQ(write_text(&m, "1000").first, 0);
	EXPECT_EQ(j, HZ);
	EXPECT_EQ(read_text(&m), "1000\n");

	unsigned long lj = 0;
	// No bounds are given, so this checks the conversion alone, on a variable as wide as unsigned
	// long.
	ctl_table ul = entry(&lj, sizeof(lj), proc_doulongvec_ms_jiffies_minmax);
	EXPECT_EQ(write_text(&ul, "2000").first, 0);
	EXPECT_EQ(lj, 2u * HZ);
	EXPECT_EQ(read_text(&ul), "2000\n");
}

TEST(sysctl_text, StringsStopAtNewlineAndFitTheBuffer)
{
	char s[8] = "old";
	ctl_table t = entry(s, sizeof(s), proc_dostring);
	auto [r, len] = write_text(&t, "hello\nworld");
	EXPECT_EQ(r, 0);
	// The length covers the whole input, although nothing after the newline was stored. A shorter
	// count would make a writer send "world" again as a new value.
	EXPECT_EQ(len, 11u);
	EXPECT_STREQ(s, "hello");
	EXPECT_EQ(read_text(&t), "hello\n");
	// The buffer has 8 bytes: seven characters are kept and the last byte is left for the
	// terminator.
	EXPECT_EQ(write_text(&t, "a-much-longer-string").first, 0);
	EXPECT_STREQ(s, "a-much-");
	// Reading on from a position, and past the end.
	EXPECT_EQ(read_text(&t, 256, 2), "much-\n");
	// The text is seven characters and a newline, 8 bytes in all, so position 9 is beyond it.
	// Strings do resume from a position, which the vector handlers do not.
	EXPECT_EQ(read_text(&t, 256, 9), "");
}

TEST(sysctl_text, MissingDataOrZeroLengthReadsAsEndOfFile)
{
	ctl_table t = entry(nullptr, sizeof(int), proc_dointvec);
	EXPECT_EQ(read_text(&t), "");
	int v = 1;
	ctl_table z = entry(&v, 0, proc_dointvec);
	EXPECT_EQ(read_text(&z), "");
	// With no room for a single int the write reports success and changes nothing.
	EXPECT_EQ(write_text(&z, "3").first, 0);
	EXPECT_EQ(v, 1);
}

TEST(sysctl_binary, StrategiesCopyCheckAndScale)
{
	int v = 3;
	ctl_table t = entry(&v, sizeof(v), proc_dointvec);
	int out = 0;
	size_t outlen = sizeof(out);
	int in = 9;
	// Old and new value pass in one call. The old one is copied out before the new one is stored,
	// so out gets 3 while v becomes 9. The strategies here that copy answer 1, while sysctl_intvec
	// answers 0 for a value it accepts.
	EXPECT_EQ(sysctl_data(&t, &out, &outlen, &in, sizeof(in)), 1);
	EXPECT_EQ(out, 3);
	EXPECT_EQ(v, 9);

	int min = 0, max = 10;
	t.extra1 = &min;
	t.extra2 = &max;
	int bad = 11;
	EXPECT_EQ(sysctl_intvec(&t, nullptr, nullptr, &bad, sizeof(bad)), -EINVAL);
	EXPECT_EQ(sysctl_intvec(&t, nullptr, nullptr, &bad, 3), -EINVAL);
	int good = 10;
	EXPECT_EQ(sysctl_intvec(&t, nullptr, nullptr, &good, sizeof(good)), 0);

	char s[6] = "abcde";
	ctl_table st = entry(s, sizeof(s), proc_dostring);
	// Three bytes hold "ab" and a terminator. The length comes back as 5, that of the full string,
	// from which a caller can tell that its copy was cut.
	char sout[3];
	size_t slen = sizeof(sout);
	EXPECT_EQ(sysctl_string(&st, sout, &slen, nullptr, 0), 1);
	EXPECT_STREQ(sout, "ab");
	EXPECT_EQ(slen, 5u);
	// Nine bytes are offered to a buffer of six, so five are kept and the string stays terminated.
	EXPECT_EQ(sysctl_string(&st, nullptr, nullptr, (void *)"123456789", 9), 1);
	EXPECT_STREQ(s, "12345");

	int j = 2 * HZ;
	ctl_table jt = entry(&j, sizeof(j), proc_dointvec_jiffies);
	int secs = 0;
	// The variable holds jiffies while the call speaks in seconds, as an int. A length of 2 cannot
	// hold one and is refused, for the old value here and for the new one below.
	size_t jlen = 2;
	EXPECT_EQ(sysctl_jiffies(&jt, &secs, &jlen, nullptr, 0), -EINVAL);
	jlen = sizeof(secs);
	EXPECT_EQ(sysctl_jiffies(&jt, &secs, &jlen, nullptr, 0), 1);
	EXPECT_EQ(secs, 2);
	int nsecs = 7;
	EXPECT_EQ(sysctl_jiffies(&jt, nullptr, nullptr, &nsecs, 2), -EINVAL);
	EXPECT_EQ(sysctl_jiffies(&jt, nullptr, nullptr, &nsecs, sizeof(nsecs)), 1);
	EXPECT_EQ(j, 7 * HZ);
}

// A fixture with small tables registered below "kernel" and at the top.
class sysctl_registry : public testing::Test {
protected:
	int a = 1, b = 2, c = 3;
	// Each table has a second, zeroed element that marks its end.
	ctl_table first[2]{};
	ctl_table second[2]{};
	ctl_table top[2]{};
	// What a test registers and stores here is unregistered by TearDown. A test that unregisters a
	// header itself must clear its slot, or it would be unregistered twice.
	ctl_table_header *heads[3]{};

	void SetUp() override
	{
		first[0] = entry(&a, sizeof(int), proc_dointvec);
		first[0].procname = "qa";
		second[0] = entry(&b, sizeof(int), proc_dointvec);
		second[0].procname = "qb";
		top[0] = entry(&c, sizeof(int), proc_dointvec);
		top[0].procname = "qtop";
	}
	void TearDown() override
	{
		// Slots a test did not use are still null, so unregister_sysctl_table is called with null
		// as a matter of course.
		for (auto *&h : heads) {
			unregister_sysctl_table(h);
			h = nullptr;
		}
	}
	static bool visible(ctl_table_header *want)
	{
		bool seen = false;
		// The walk goes on to null even after a match, so that each header it was handed is passed
		// back to sysctl_head_next.
		for (ctl_table_header *h = sysctl_head_next(nullptr); h; h = sysctl_head_next(h))
			seen |= h == want;
		return seen;
	}
};

// The path starts with a directory that exists and goes on with a new one. A null name ends it.
const ctl_path qdir_path[] = {{"kernel", CTL_KERN}, {"qdir", 0}, {nullptr, 0}};
// The end marker alone: the table goes straight into the root directory.
const ctl_path top_path[] = {{nullptr, 0}};

TEST_F(sysctl_registry, TablesBelowTheSamePathAttachToTheFirst)
{
	heads[0] = register_sysctl_paths(qdir_path, first);
	ASSERT_NE(heads[0], nullptr);
	// kernel/ exists in the root table: the new "qdir" directory hangs off kern_table.
	EXPECT_EQ(heads[0]->parent, &root_table_header);
	EXPECT_STREQ(heads[0]->attached_by->procname, "qdir");
	EXPECT_STREQ(heads[0]->attached_to[0].procname, root_table[0].child[0].procname);

	heads[1] = register_sysctl_paths(qdir_path, second);
	ASSERT_NE(heads[1], nullptr);
	// The whole path exists by now, so the second table hangs off the first header. It is attached
	// by its own entries instead of a new directory entry.
	EXPECT_EQ(heads[1]->parent, heads[0]);
	EXPECT_EQ(heads[1]->attached_by, second);
	EXPECT_EQ(heads[1]->attached_to, heads[0]->attached_by->child);
	// The count covers the header's own registration and the table attached below it. It falls
	// back to 1 once heads[1] is unregistered.
	EXPECT_EQ(heads[0]->count, 2);

	heads[2] = register_sysctl_paths(top_path, top);
	ASSERT_NE(heads[2], nullptr);
	EXPECT_EQ(heads[2]->attached_to, root_table);
	// Registration fills in the parent pointers of the entries, which lets a full path such as
	// /kernel/qdir/qa be put together from a leaf.
	EXPECT_EQ(second[0].parent->procname, std::string("qdir"));

	EXPECT_TRUE(visible(heads[1]));
	unregister_sysctl_table(heads[1]);
	EXPECT_FALSE(visible(heads[1]));
	heads[1] = nullptr;
	EXPECT_EQ(heads[0]->count, 1);
}

TEST_F(sysctl_registry, GrabFailsOnceUnregisteringAndTheHeaderOutlivesItsReferences)
{
	heads[0] = register_sysctl_paths(qdir_path, first);
	ASSERT_NE(heads[0], nullptr);
	ctl_table_header *h = heads[0];
	// This reference keeps the header's memory valid after unregistering, so that the grab and the
	// seen check below can still look at it. The put at the end releases it.
	sysctl_head_get(h);  // an inode's reference
	EXPECT_EQ(sysctl_head_grab(h), h);
	// Each successful grab needs its finish; this one is given back before the table is
	// unregistered.
	sysctl_head_finish(h);
	EXPECT_EQ(sysctl_is_seen(h), 1);
	unregister_sysctl_table(h);
	heads[0] = nullptr;
	EXPECT_EQ(sysctl_head_grab(h), ERR_PTR(-ENOENT));
	EXPECT_EQ(sysctl_is_seen(h), 0);
	sysctl_head_put(h);
}

TEST_F(sysctl_registry, CheckRefusesBrokenTablesWithTheReason)
{
	heads[0] = register_sysctl_paths(qdir_path, first);
	ASSERT_NE(heads[0], nullptr);
	ctl_table dup[2]{};
	// The entry has other data than the registered "qa", so the clash comes from the name alone.
	dup[0] = entry(&b, sizeof(int), proc_dointvec);
	dup[0].procname = "qa";
	host_log_clear();
	EXPECT_EQ(register_sysctl_paths(qdir_path, dup), nullptr);
	EXPECT_NE(host_log().find("sysctl table check failed: /kernel/qdir/qa  Sysctl already exists"),
		  std::string::npos)
		<< host_log();

	// Each row spoils one field of an otherwise valid entry, so the reason found in the log
	// belongs to that field. Mode 01644, for instance, has a bit outside the 0777 permissions.
	struct {
		const char *why;
		void (*spoil)(ctl_table *);
	} cases[] = {
		{"Unknown sysctl binary path", [](ctl_table *t) { t->ctl_name = 4242; }},
		{"bogus .mode", [](ctl_table *t) { t->mode = 01644; }},
		{"No data", [](ctl_table *t) { t->data = nullptr; }},
		{"No proc_handler", [](ctl_table *t) { t->proc_handler = nullptr; }},
		{"Directory with data?", [](ctl_table *t) { t->child = t + 2; }},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.why);
		// Four elements hold two small tables: the entry and its end, then a leaf and its end. The
		// directory case points child at the second, t + 2, and leaves data set.
		ctl_table bad[4]{};
		bad[0] = entry(&b, sizeof(int), proc_dointvec);
		bad[0].procname = "qbad";
		bad[2] = entry(&b, sizeof(int), proc_dointvec);
		bad[2].procname = "leaf";
		c.spoil(&bad[0]);
		host_log_clear();
		EXPECT_EQ(register_sysctl_paths(top_path, bad), nullptr);
		EXPECT_NE(host_log().find(c.why), std::string::npos) << host_log();
	}
}

TEST_F(sysctl_registry, HostEntriesLoseWriteBitsInsideAContainer)
{
	ctl_table t = entry(&a, sizeof(int), proc_dointvec);
	t.mode = 0644;
	EXPECT_EQ(sysctl_perm(&sysctl_table_root, &t, MAY_SYSCTL_WRITE), 0);
	t.mode = 0444;
	EXPECT_EQ(sysctl_perm(&sysctl_table_root, &t, MAY_SYSCTL_WRITE), -EACCES);
	EXPECT_EQ(sysctl_perm(&sysctl_table_root, &t, MAY_SYSCTL_READ), 0);

	// An empty environment that differs from the current one puts the task inside a container; the
	// mode is 0644 again, so the refusal comes from the container.
	ve_struct other{};
	ve_struct *saved = current->ve_task_info.exec_env;
	current->ve_task_info.exec_env = &other;
	t.mode = 0644;
	EXPECT_EQ(sysctl_perm(&sysctl_table_root, &t, MAY_SYSCTL_WRITE), -EACCES);
	// The same entry and mode stay writable when the check is made against the other root.
	EXPECT_EQ(sysctl_perm(&sysctl_table_groot, &t, MAY_SYSCTL_WRITE), 0);
	EXPECT_EQ(register_sysctl_paths(top_path, top), nullptr);
	// The task is shared by all tests and other is a local variable, so the pointer has to be put
	// back before this function returns.
	current->ve_task_info.exec_env = saved;
}

TEST_F(sysctl_registry, NumberedCallWalksByNumberAndChecksLengths)
{
	// A numbered name has one number for each level, here a directory and then a value in it.
	int name_panic[2] = {CTL_KERN, KERN_PANIC};
	int out = -1;
	size_t outlen = sizeof(out);
	EXPECT_EQ(do_sysctl(name_panic, 2, &out, &outlen, nullptr, 0), 0);
	EXPECT_EQ(outlen, sizeof(int));

	int unknown[2] = {CTL_KERN, 9999};
	EXPECT_EQ(do_sysctl(unknown, 2, &out, &outlen, nullptr, 0), -ENOTDIR);
	EXPECT_EQ(do_sysctl(name_panic, 0, &out, &outlen, nullptr, 0), -ENOTDIR);
	// The length is beyond the array, so the call has to refuse it without reading ten numbers.
	EXPECT_EQ(do_sysctl(name_panic, 10, &out, &outlen, nullptr, 0), -ENOTDIR);
	// A buffer for the old value without a length pointer gives -EFAULT, not a lookup error.
	EXPECT_EQ(do_sysctl(name_panic, 2, &out, nullptr, nullptr, 0), -EFAULT);
	// A directory is not a value.
	EXPECT_EQ(do_sysctl(name_panic, 1, &out, &outlen, nullptr, 0), -ENOTDIR);

	__sysctl_args args{};
	args.name = name_panic;
	// The length is signed, so a negative one must be caught too and not taken for a huge count.
	args.nlen = -1;
	EXPECT_EQ(sys_sysctl(&args), -ENOTDIR);
}

}  // namespace
