// A firmware request fed by restarts and "data" reads and writes at arbitrary offsets and
// lengths, as a helper in user space could send them, then ended by an arbitrary "loading"
// value: a transfer never reaches outside the request's pages, and the request always ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "fake_sched.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "kthread_host.h"
#include "sysfs_files_host.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/firmware.h>
#include <quorv/sched.h>
#include <quorv/sysfs.h>
#include <quorv/ve.h>

namespace {

device *owner;

void setup()
{
	host_reset();
	current->ve_task_info.exec_env = &ve0;
	fake_machine::build({.dma = 0, .normal = 2048, .high = 0});
	devices_init();
	classes_init();
	firmware_class_init();
	owner = __root_device_register("fuzzdev", nullptr);
}

void done(const firmware *fw, void *context)
{
	if (fw && fw->size)
		*static_cast<volatile uint8_t *>(context) = fw->data[fw->size - 1];
}

const char *const loading_values[] = {"1", "0", "-1", "2", "1\n", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (IS_ERR_OR_NULL(owner) || size == 0)
		return 0;
	loading_timeout = 0;  // no timer: the input decides when the request ends
	uint8_t last = 0;
	if (request_firmware_nowait(nullptr, 1, "fuzz.bin", owner, &last, done))
		return 0;
	fake_task_wait_asleep(host_kthread_newest(), TASK_UNINTERRUPTIBLE);
	device *fdev = device_find_child(owner, nullptr, [](device *, void *) { return 1; });
	if (!fdev) {
		host_kthreads_reap();
		return 0;
	}
	kobject *kobj = &fdev->kobj;
	bin_attribute *attr = host_sysfs_bin(kobj, "data");
	static char buf[4096];
	// Within the request the helper restarts it or moves bytes; what ends it comes last, so
	// that the request's files stay while the input is read. Offsets stay below 1 MB: the
	// simulated machine's pages always cover them.
	size_t i = 0;
	while (i + 5 <= size - 1) {
		uint8_t op = data[i++];
		if (op % 4 == 0) {
			host_sysfs_write(kobj, "loading", "1");
			continue;
		}
		loff_t off = (loff_t)(data[i] | data[i + 1] << 8 | (data[i + 2] & 0x0f) << 16);
		size_t len = data[i + 3] * 16u;
		i += 4;
		if (op % 4 == 1) {
			size_t n = len < size - i ? len : size - i;
			memcpy(buf, data + i, n);
			attr->write(kobj, attr, buf, off, n);
			i += n;
		} else {
			attr->read(kobj, attr, buf, off, len);
		}
	}
	host_sysfs_write(kobj, "loading", loading_values[data[size - 1] % 6]);
	if (data[size - 1] % 6 == 0 || data[size - 1] % 6 == 4)  // "1": still open
		host_sysfs_write(kobj, "loading", "-1");
	put_device(fdev);
	host_kthreads_reap();
	return 0;
}
