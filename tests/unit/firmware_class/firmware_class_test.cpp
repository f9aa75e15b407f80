// The firmware loader: images copied in through "loading" and "data" as a helper would, the
// timeout and the aborts, the capability check, the thread variant and the built-in table.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"
#include "sysfs_files_host.h"
#include "timer_clock_host.h"
#include "umh_host.h"

#include "../../../drivers/base/base.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/firmware.h>
#include <quorv/jiffies.h>
#include <quorv/kobject.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

#include <algorithm>
#include <string>
#include <vector>

// Except for the built-in image, each test plays both sides of a request: a second task or kernel
// thread sleeps in the loader while the test body acts as the helper. The body finds the request's
// device as a child of `owner`, writes its files, and ends the request with a last write to
// "loading" or by letting the clock run out. Results land in an `outcome` filled on the requesting
// side, so they are read only after the task is joined or the threads are reaped.
extern char uevent_helper[];

// One image linked in, as a driver would place it.
namespace {
const unsigned char builtin_image[] = {0xde, 0xad, 0xbe, 0xef};
}
// Nothing refers to this entry by name, so `used` keeps it in the object file; the loader finds it
// through its section.
__attribute__((used, section("builtin_fw"))) const builtin_fw builtin_entry = {
	.name = "builtin.bin", .data = builtin_image, .size = sizeof(builtin_image)};

namespace {

struct outcome {
	// Starts at 1, neither success nor a negative errno, so a request that never finished cannot
	// pass for either.
	int ret = 1;
	std::vector<unsigned char> bytes;
	bool backed_by_pages = false;
};

// Copies the bytes because the image may be released right after the call. A null image leaves the
// outcome as it was.
void keep(const firmware *fw, outcome *out)
{
	if (!fw)
		return;
	out->bytes.assign(fw->data, fw->data + fw->size);
	out->backed_by_pages = fw->pages != nullptr;
}

class FirmwareLoader : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_machine::build({.dma = 0, .normal = 1024, .high = 0});
		ASSERT_EQ(devices_init(), 0);
		ASSERT_EQ(classes_init(), 0);
		ASSERT_EQ(firmware_class_init(), 0);
		// Global state that outlives a test: the timeout file test leaves it at 0.
		loading_timeout = 60;
		// The array is declared without a size, so the bound cannot come from sizeof.
		strlcpy(uevent_helper, "/sbin/hotplug", 256);
		host_umh_calls.clear();
		host_timers_advance_to(1000);
		owner = __root_device_register("edu", nullptr);
		ASSERT_FALSE(IS_ERR(owner));
	}
	void TearDown() override
	{
		// Threads go first, since a request running on one still uses `owner`; the rest is undone
		// in the reverse order of SetUp.
		host_kthreads_reap();
		root_device_unregister(owner);
		firmware_class_exit();
		uevent_helper[0] = '\0';
		classes_fini();
		devices_fini();
	}

	// Starts a request on its own task and waits until it sleeps for user space.
	fake_task *start(const char *name, outcome *out)
	{
		// A local copy lets the lambda capture the device itself and not `this`. `name` and `out`
		// are captured as pointers, so both must live until the task is joined.
		device *dev = owner;
		fake_task *t = fake_task_start("requester", [=] {
			const firmware *fw = nullptr;
			out->ret = request_firmware(&fw, name, dev);
			keep(fw, out);
			if (out->ret) {
				EXPECT_EQ(fw, nullptr);
			}
			release_firmware(fw);
		});
		// Once the requester sleeps, its device and files exist, so callers may use request_dev()
		// straight away.
		fake_task_wait_asleep(fake_task_struct(t), TASK_UNINTERRUPTIBLE);
		return t;
	}

	// The callback accepts any child, which is enough while one request is open at a time; null
	// means none is. The caller owns a reference and must put it. Tests that put it at once rely
	// on the sleeping request to keep the device alive, so they must not touch it after the write
	// that ends the request.
	device *request_dev()
	{
		return device_find_child(owner, nullptr, [](device *, void *) { return 1; });
	}

	long loading(device *fdev, const char *value) { return host_sysfs_write(&fdev->kobj, "loading", value); }

	ssize_t write_data(device *fdev, loff_t off, const std::vector<unsigned char> &bytes)
	{
		bin_attribute *data = host_sysfs_bin(&fdev->kobj, "data");
		return data->write(&fdev->kobj, data, (char *)bytes.data(), off, bytes.size());
	}

	device *owner = nullptr;
};

// The cases cross page boundaries: 4100 bytes run 4 into a second page, a write at 8192 leaves two
// whole pages that must read as zeros (8192 + 10 = 8202), and a second write from 100 to 4196
// starts and ends mid-page.
TEST_F(FirmwareLoader, ImagesWrittenByTheHelperReachTheDriverWhole)
{
	struct write {
		loff_t off;
		size_t len;
		unsigned char fill;
	};
	struct {
		std::vector<write> writes;
		size_t size;
		size_t zero_head;  // bytes never written, at the start
	} cases[] = {
		{{{0, 4100, 0x5a}}, 4100, 0},
		{{{8192, 10, 0x77}}, 8202, 8192},
		{{{0, 100, 0x11}, {100, 4096, 0x22}}, 4196, 0},
	};
	for (auto &c : cases) {
		outcome out;
		fake_task *t = start("image.bin", &out);
		device *fdev = request_dev();
		ASSERT_NE(fdev, nullptr);
		EXPECT_EQ(host_sysfs_read(&fdev->kobj, "loading"), "0\n");
		EXPECT_EQ(loading(fdev, "1"), 1);
		EXPECT_EQ(host_sysfs_read(&fdev->kobj, "loading"), "1\n");
		std::vector<unsigned char> want(c.size, 0);
		for (auto &w : c.writes) {
			std::vector<unsigned char> bytes(w.len, w.fill);
			EXPECT_EQ(write_data(fdev, w.off, bytes), (ssize_t)w.len);
			memset(want.data() + w.off, w.fill, w.len);
		}
		put_device(fdev);
		EXPECT_EQ(loading(fdev, "0"), 1);
		fake_task_join(t);
		EXPECT_EQ(out.ret, 0);
		EXPECT_TRUE(out.backed_by_pages);
		EXPECT_EQ(out.bytes, want);
		EXPECT_EQ(request_dev(), nullptr);  // the request device is gone
	}
	EXPECT_NE(host_log().find("edu: firmware: requesting image.bin"), std::string::npos);
}

TEST_F(FirmwareLoader, StartingOverDropsWhatWasWritten)
{
	outcome out;
	fake_task *t = start("again.bin", &out);
	device *fdev = request_dev();
	put_device(fdev);
	loading(fdev, "1");
	write_data(fdev, 0, std::vector<unsigned char>(5000, 1));
	// The second "1" must reset the size as well as the data: otherwise the image would be 5000
	// bytes long with only its first three replaced.
	loading(fdev, "1");
	write_data(fdev, 0, {9, 8, 7});
	loading(fdev, "0");
	fake_task_join(t);
	EXPECT_EQ(out.ret, 0);
	EXPECT_EQ(out.bytes, (std::vector<unsigned char>{9, 8, 7}));
}

TEST_F(FirmwareLoader, AbortsAndEmptyImagesEndWithENOENT)
{
	struct {
		std::vector<const char *> loading;
		const char *logged;  // null: nothing about the value
	} cases[] = {
		{{"1", "-1"}, nullptr},
		{{"1", "2"}, "unexpected value (2)"},
		{{"0"}, "unexpected value (0)"},
		{{"1", "0"}, nullptr},  // no data: an empty image
	};
	for (auto &c : cases) {
		// The log is cleared per case, or a message from an earlier case would satisfy the search.
		host_log_clear();
		outcome out;
		fake_task *t = start("abort.bin", &out);
		device *fdev = request_dev();
		put_device(fdev);
		for (const char *v : c.loading)
			EXPECT_EQ(loading(fdev, v), (long)strlen(v));
		fake_task_join(t);
		EXPECT_EQ(out.ret, -ENOENT);
		EXPECT_EQ(host_log().find("unexpected value") != std::string::npos, c.logged != nullptr);
		if (c.logged) {
			EXPECT_NE(host_log().find(std::string("edu: firmware_loading_store: ") + c.logged), std::string::npos);
		}
	}
}

TEST_F(FirmwareLoader, AnUnansweredRequestTimesOutAndItsEventNamesImageAndTimeout)
{
	outcome out;
	fake_task *t = start("missing.bin", &out);
	// The clock has not moved since the request began, so its deadline is 60 * HZ from now: one
	// tick short it still sleeps, and the next tick ends it.
	host_timers_advance_to(jiffies + 60 * HZ - 1);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(t)));
	host_timers_advance_to(jiffies + 1);
	fake_task_join(t);
	EXPECT_EQ(out.ret, -ENOENT);

	ASSERT_EQ(host_umh_calls.size(), 2u);  // the request's device added, then removed
	auto &env = host_umh_calls[0].envp;
	EXPECT_NE(std::find(env.begin(), env.end(), "ACTION=add"), env.end());
	EXPECT_NE(std::find(env.begin(), env.end(), "FIRMWARE=missing.bin"), env.end());
	EXPECT_NE(std::find(env.begin(), env.end(), "TIMEOUT=60"), env.end());
}

TEST_F(FirmwareLoader, TimeoutFileClampsAndZeroWaitsForUserSpace)
{
	outcome first;
	fake_task *t = start("first.bin", &first);
	device *fdev = request_dev();
	put_device(fdev);
	// The test holds no pointer to the class, so it gets there through the device, while the
	// request still keeps that alive.
	kobject *cls = &fdev->class_->p->class_subsys.kobj;
	EXPECT_EQ(host_sysfs_read(cls, "timeout"), "60\n");
	// All 3 characters count as consumed, newline included, although the stored value is clamped
	// to 0.
	EXPECT_EQ(host_sysfs_write(cls, "timeout", "-5\n"), 3);
	EXPECT_EQ(host_sysfs_read(cls, "timeout"), "0\n");
	loading(fdev, "-1");
	fake_task_join(t);

	outcome out;
	t = start("patient.bin", &out);
	fdev = request_dev();
	put_device(fdev);
	host_timers_advance_to(jiffies + 3600 * HZ);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(t)));
	loading(fdev, "1");
	write_data(fdev, 0, {3});
	loading(fdev, "0");
	fake_task_join(t);
	EXPECT_EQ(out.ret, 0);
	EXPECT_EQ(out.bytes, std::vector<unsigned char>{3});
}

TEST_F(FirmwareLoader, DataNeedsRawIOCapability)
{
	outcome out;
	fake_task *t = start("caps.bin", &out);
	device *fdev = request_dev();
	put_device(fdev);
	loading(fdev, "1");
	host_set_capable(false);
	// The refused write must leave no trace; the same bytes are then accepted at the same offset.
	EXPECT_EQ(write_data(fdev, 0, {1, 2}), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(write_data(fdev, 0, {1, 2}), 2);

	bin_attribute *data = host_sysfs_bin(&fdev->kobj, "data");
	char buf[8] = {};
	// Two bytes are stored, so a read at offset 1 returns the one left and a read at offset 2
	// returns 0, the end.
	EXPECT_EQ(data->read(&fdev->kobj, data, buf, 1, sizeof(buf)), 1);
	EXPECT_EQ(buf[0], 2);
	EXPECT_EQ(data->read(&fdev->kobj, data, buf, 2, sizeof(buf)), 0);
	loading(fdev, "0");
	fake_task_join(t);
	EXPECT_EQ(out.bytes, (std::vector<unsigned char>{1, 2}));
}

struct later {
	outcome out;
	int calls = 0;
};

void continuation(const firmware *fw, void *context)
{
	auto *l = static_cast<later *>(context);
	l->calls++;
	// The callback receives no error code, so a null image is the only sign of failure.
	l->out.ret = fw ? 0 : -ENOENT;
	keep(fw, &l->out);
}

TEST_F(FirmwareLoader, ThreadVariantCallsBackWithTheImageOrNone)
{
	later ok;
	ASSERT_EQ(request_firmware_nowait(nullptr, 1, "fw.bin", owner, &ok, continuation), 0);
	task_struct *k = host_kthread_newest();
	ASSERT_NE(k, nullptr);
	EXPECT_STREQ(k->comm, "firmware/fw.bin");
	fake_task_wait_asleep(k, TASK_UNINTERRUPTIBLE);
	device *fdev = request_dev();
	put_device(fdev);
	loading(fdev, "1");
	write_data(fdev, 0, {4, 2});
	loading(fdev, "0");
	host_kthreads_reap();
	EXPECT_EQ(ok.calls, 1);
	EXPECT_EQ(ok.out.bytes, (std::vector<unsigned char>{4, 2}));

	later refused;
	// When the thread cannot be created, the caller gets -ENOMEM and the callback has already run
	// once with no image, before the call returns.
	host_kthread_fail_next(1);
	EXPECT_EQ(request_firmware_nowait(nullptr, 1, "fw.bin", owner, &refused, continuation), -ENOMEM);
	EXPECT_EQ(refused.calls, 1);
	EXPECT_EQ(refused.out.ret, -ENOENT);
}

// The request runs on the test's own task, as it never has to sleep.
TEST_F(FirmwareLoader, BuiltInImagesNeedNoHelper)
{
	const firmware *fw = nullptr;
	ASSERT_EQ(request_firmware(&fw, "builtin.bin", owner), 0);
	ASSERT_NE(fw, nullptr);
	// The image points at the linked-in array itself, with no copy and no pages behind it.
	EXPECT_EQ(fw->data, builtin_image);
	EXPECT_EQ(fw->size, sizeof(builtin_image));
	EXPECT_EQ(fw->pages, nullptr);
	release_firmware(fw);
	EXPECT_TRUE(host_umh_calls.empty());
	EXPECT_NE(host_log().find("edu: firmware: using built-in firmware builtin.bin"), std::string::npos);
	EXPECT_EQ(request_firmware(nullptr, "builtin.bin", owner), -EINVAL);
}

}  // namespace
