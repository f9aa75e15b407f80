// The firmware loader: an image built into the kernel, or one a user-space helper copies into a
// temporary "firmware" class device between writing 1 and 0 to its "loading" file.
#include <quorv/export.h>
#include <quorv/firmware.h>

#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/completion.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/timer.h>
#include <quorv/vmalloc.h>
#include <quorv/ve.h>

// Images linked into the kernel (the image's script also names the end __end_builtin_fw); none
// in this build, so the bounds may be absent.
extern const builtin_fw __start_builtin_fw[] __attribute__((weak));
extern const builtin_fw __stop_builtin_fw[] __attribute__((weak));

int loading_timeout = 60;

namespace {

// Bit numbers for set_bit and test_bit, not values, so states can coexist: LOADING with ABORT
// makes status 5. The code here clears LOADING but not ABORT, so an abort survives a restart.
enum {
	FW_STATUS_LOADING = 0,
	FW_STATUS_DONE = 1,
	FW_STATUS_ABORT = 2,
};

// One request's state, kept as the class device's driver data. It owns the page array while the
// helper writes; finish_load moves the array to the firmware record, which is responsible for it
// from then on.
struct firmware_priv {
	char *fw_id;
	struct completion completion;
	bin_attribute attr_data;
	firmware *fw;
	unsigned long status;
	page **pages;
	int nr_pages;
	int page_array_size;
	const char *vdata;
	timer_list timeout;
};

struct firmware_work {
	work_struct work;
	struct module *module;
	const char *name;
	struct device *device;
	void *context;
	void (*cont)(const firmware *fw, void *context);
	int uevent;
};

// Shared by all requests, it guards each request's record and page array against concurrent sysfs
// writes. fw_load_abort works without it, since it runs from the timer, where a mutex cannot be
// taken, and from fw_realloc_buffer, whose caller already holds it.
DEFINE_MUTEX(fw_lock);

firmware_priv *to_priv(device *dev) { return static_cast<firmware_priv *>(dev_get_drvdata(dev)); }

void free_pages_array(page **pages, int count)
{
	for (int i = 0; i < count; i++)
		__free_page(pages[i]);
	kfree(pages);
}

// Rounds up so that a partial last page counts: with 4096-byte pages, 5000 bytes give 2 and 0
// bytes give 0.
int pages_for(size_t bytes) { return (int)DIV_ROUND_UP(bytes, PAGE_SIZE); }

// The record's own image: unmapped and its pages freed; built-in images own nothing.
void free_record_data(firmware *fw)
{
	if (!fw->pages)
		return;
	// The mapping goes first, or it would still point at freed pages.
	vunmap(fw->data);
	free_pages_array(fw->pages, pages_for(fw->size));
}

void fw_load_abort(firmware_priv *fw_priv)
{
	set_bit(FW_STATUS_ABORT, &fw_priv->status);
	complete(&fw_priv->completion);
}

void firmware_class_timeout(unsigned long data) { fw_load_abort(reinterpret_cast<firmware_priv *>(data)); }

ssize_t timeout_show(class_ *, char *buf) { return sprintf(buf, "%d\n", loading_timeout); }

ssize_t timeout_store(class_ *, const char *buf, size_t count)
{
	loading_timeout = (int)simple_strtol(buf, nullptr, 10);
	// Text without digits parses as 0 and a negative number is raised to 0; either way
	// wait_for_user then arms no timer.
	if (loading_timeout < 0)
		loading_timeout = 0;
	return (ssize_t)count;
}

CLASS_ATTR(timeout, 0644, timeout_show, timeout_store);

int firmware_uevent(device *dev, kobj_uevent_env *env)
{
	firmware_priv *fw_priv = to_priv(dev);
	if (add_uevent_var(env, "FIRMWARE=%s", fw_priv->fw_id))
		return -ENOMEM;
	if (add_uevent_var(env, "TIMEOUT=%i", loading_timeout))
		return -ENOMEM;
	return 0;
}

// Runs on the last put of the device. The driver data is null when dev_set_drvdata failed, and
// then just the device is freed. Pages still listed here were not handed over, for example after
// an abort.
void fw_dev_release(device *dev)
{
	if (firmware_priv *fw_priv = to_priv(dev)) {
		free_pages_array(fw_priv->pages, fw_priv->nr_pages);
		kfree(fw_priv->fw_id);
		kfree(fw_priv);
	}
	kfree(dev);
}

class_ firmware_class = {
	.name = "firmware",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = firmware_uevent,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = fw_dev_release,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

ssize_t firmware_loading_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", test_bit(FW_STATUS_LOADING, &to_priv(dev)->status) ? 1 : 0);
}

// Writing 1 starts from empty, even in the middle of a transfer. The pages of both possible
// owners, record and request, are freed; these cannot be the same pages, because finish_load
// clears the request's array when it gives it to the record.
void restart_load(firmware_priv *fw_priv)
{
	mutex_lock(&fw_lock);
	if (fw_priv->fw) {
		free_record_data(fw_priv->fw);
		memset(fw_priv->fw, 0, sizeof(*fw_priv->fw));
		free_pages_array(fw_priv->pages, fw_priv->nr_pages);
		fw_priv->pages = nullptr;
		fw_priv->page_array_size = 0;
		fw_priv->nr_pages = 0;
		set_bit(FW_STATUS_LOADING, &fw_priv->status);
	}
	mutex_unlock(&fw_lock);
}

// Hands the gathered pages to the record as one read-only mapping; false when it cannot be made.
bool finish_load(device *dev, firmware_priv *fw_priv)
{
	mutex_lock(&fw_lock);
	firmware *fw = fw_priv->fw;
	if (fw && fw_priv->nr_pages) {
		vunmap(fw->data);
		fw->data = (const u8 *)vmap(fw_priv->pages, fw_priv->nr_pages, 0, PAGE_KERNEL_RO);
		if (!fw->data) {
			mutex_unlock(&fw_lock);
			dev_err(dev, "%s: vmap() failed\n", "firmware_loading_store");
			return false;
		}
		// Ownership moves here: release_firmware now frees the pages, and the cleared fields keep
		// fw_dev_release from freeing them again.
		fw->pages = fw_priv->pages;
		fw_priv->pages = nullptr;
		fw_priv->page_array_size = 0;
		fw_priv->nr_pages = 0;
	}
	mutex_unlock(&fw_lock);
	complete(&fw_priv->completion);
	clear_bit(FW_STATUS_LOADING, &fw_priv->status);
	return true;
}

// The helper's control of the request: 1 starts over, 0 ends a started load, -1 aborts. Another
// value, or a 0 with no load in progress, logs an error and aborts. The write returns count in
// each case, so a failure reaches the requester and not the helper.
ssize_t firmware_loading_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	firmware_priv *fw_priv = to_priv(dev);
	int loading = (int)simple_strtol(buf, nullptr, 10);
	switch (loading) {
	case 1:
		restart_load(fw_priv);
		return (ssize_t)count;
	case 0:
		if (test_bit(FW_STATUS_LOADING, &fw_priv->status)) {
			if (!finish_load(dev, fw_priv))
				fw_load_abort(fw_priv);
			return (ssize_t)count;
		}
		break;
	case -1:
		fw_load_abort(fw_priv);
		return (ssize_t)count;
	default:
		break;
	}
	dev_err(dev, "%s: unexpected value (%d)\n", "firmware_loading_store", loading);
	fw_load_abort(fw_priv);
	return (ssize_t)count;
}

DEVICE_ATTR(loading, 0644, firmware_loading_show, firmware_loading_store);

// A request that has ended, or whose image was already handed over, takes no more transfers.
bool transfers_closed(const firmware_priv *fw_priv)
{
	return !fw_priv->fw || fw_priv->fw->data || test_bit(FW_STATUS_DONE, &fw_priv->status);
}

ssize_t firmware_data_read(kobject *kobj, bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	firmware_priv *fw_priv = to_priv(kobj_to_dev(kobj));
	mutex_lock(&fw_lock);
	if (transfers_closed(fw_priv)) {
		mutex_unlock(&fw_lock);
		return -ENODEV;
	}
	size_t size = fw_priv->fw->size;
	if (offset < 0 || (u64)offset >= size) {
		mutex_unlock(&fw_lock);
		return 0;
	}
	size_t off = (size_t)offset;
	count = min(count, size - off);
	ssize_t ret = (ssize_t)count;
	// Copies page by page. With 4096-byte pages, an image of 9000 bytes and a 4096-byte read at
	// 5000, count is first cut to 4000; then 3192 bytes come from offset 904 of page 1 and 808
	// from the start of page 2.
	while (count) {
		size_t page_ofs = off & (PAGE_SIZE - 1);
		size_t n = min((size_t)PAGE_SIZE - page_ofs, count);
		page *pg = fw_priv->pages[off >> PAGE_SHIFT];
		memcpy(buffer, (char *)kmap(pg) + page_ofs, n);
		kunmap(pg);
		buffer += n;
		off += n;
		count -= n;
	}
	mutex_unlock(&fw_lock);
	return ret;
}

// Call with fw_lock held. A failed allocation aborts the whole request, but the pages obtained so
// far stay in fw_priv, where the device's release finds and frees them.
int fw_realloc_buffer(firmware_priv *fw_priv, size_t min_size)
{
	int pages_needed = pages_for(min_size);
	if (fw_priv->page_array_size < pages_needed) {
		// Doubling spares a run of small writes from copying the array each time: with 4 slots, a
		// need for 5 gives 8 and a need for 20 gives 20.
		int new_size = max(pages_needed, fw_priv->page_array_size * 2);
		auto **new_pages = (page **)kzalloc((size_t)new_size * sizeof(page *), GFP_KERNEL);
		if (!new_pages) {
			fw_load_abort(fw_priv);
			return -ENOMEM;
		}
		if (fw_priv->pages)
			memcpy(new_pages, fw_priv->pages, (size_t)fw_priv->page_array_size * sizeof(page *));
		kfree(fw_priv->pages);
		fw_priv->pages = new_pages;
		fw_priv->page_array_size = new_size;
	}
	while (fw_priv->nr_pages < pages_needed) {
		// Zeroed pages matter when the helper leaves a gap: the skipped bytes read as 0, not as
		// old memory contents.
		page *pg = alloc_page(GFP_KERNEL | GFP_HIGHMEM | GFP_ZERO);
		if (!pg) {
			fw_load_abort(fw_priv);
			return -ENOMEM;
		}
		fw_priv->pages[fw_priv->nr_pages++] = pg;
	}
	return 0;
}

ssize_t firmware_data_write(kobject *kobj, bin_attribute *, char *buffer, loff_t offset, size_t count)
{
	firmware_priv *fw_priv = to_priv(kobj_to_dev(kobj));
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (offset < 0 || (u64)offset + count > (u64)LONG_MAX)
		return -EINVAL;
	mutex_lock(&fw_lock);
	if (transfers_closed(fw_priv)) {
		mutex_unlock(&fw_lock);
		return -ENODEV;
	}
	size_t off = (size_t)offset;
	int error = fw_realloc_buffer(fw_priv, off + count);
	if (error) {
		mutex_unlock(&fw_lock);
		return error;
	}
	ssize_t ret = (ssize_t)count;
	while (count) {
		size_t page_ofs = off & (PAGE_SIZE - 1);
		size_t n = min((size_t)PAGE_SIZE - page_ofs, count);
		page *pg = fw_priv->pages[off >> PAGE_SHIFT];
		memcpy((char *)kmap(pg) + page_ofs, buffer, n);
		kunmap(pg);
		buffer += n;
		off += n;
		count -= n;
	}
	// off now stands just past the last byte written. Taking the larger value lets the helper
	// rewrite earlier bytes without shortening the image: 100 bytes rewritten at 0 leave a size of
	// 4096 as it was.
	fw_priv->fw->size = max(fw_priv->fw->size, off);
	mutex_unlock(&fw_lock);
	return ret;
}

const bin_attribute firmware_attr_data_tmpl = {
	.attr = {.name = "data", .owner = nullptr, .mode = 0644},
	.size = 0,
	.private_ = nullptr,
	.read = firmware_data_read,
	.write = firmware_data_write,
	.mmap = nullptr,
};

int fw_register_device(device **dev_p, const char *fw_name, device *device)
{
	auto *fw_priv = (firmware_priv *)kzalloc(sizeof(firmware_priv), GFP_KERNEL);
	auto *f_dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	*dev_p = nullptr;
	if (!fw_priv || !f_dev) {
		dev_err(device, "%s: kmalloc failed\n", "fw_register_device");
		kfree(fw_priv);
		kfree(f_dev);
		return -ENOMEM;
	}
	init_completion(&fw_priv->completion);
	fw_priv->attr_data = firmware_attr_data_tmpl;
	fw_priv->fw_id = kstrdup(fw_name, GFP_KERNEL);
	if (!fw_priv->fw_id) {
		dev_err(device, "%s: Firmware name allocation failed\n", "fw_register_device");
		kfree(fw_priv);
		kfree(f_dev);
		return -ENOMEM;
	}
	setup_timer(&fw_priv->timeout, firmware_class_timeout, reinterpret_cast<unsigned long>(fw_priv));

	device_initialize(f_dev);
	dev_set_name(f_dev, "%s", dev_name(device));
	f_dev->parent = device;
	f_dev->class_ = &firmware_class;
	int error = dev_set_drvdata(f_dev, fw_priv);
	if (error) {
		kfree(fw_priv->fw_id);
		kfree(fw_priv);
		put_device(f_dev);  // released without a request
		return error;
	}
	// Holds back the add event until both files exist; wait_for_user sends it once fw_setup_device
	// has lifted this.
	f_dev->kobj.uevent_suppress = 1;
	error = device_add(f_dev);
	if (error) {
		dev_err(device, "%s: device_register failed\n", "fw_register_device");
		put_device(f_dev);  // the class's release frees the request
		return error;
	}
	*dev_p = f_dev;
	return 0;
}

int fw_setup_device(firmware *fw, device **dev_p, const char *fw_name, device *device, int uevent)
{
	struct device *f_dev;
	*dev_p = nullptr;
	int error = fw_register_device(&f_dev, fw_name, device);
	if (error)
		return error;
	firmware_priv *fw_priv = to_priv(f_dev);
	// Set before the files appear, since a transfer that finds no record fails with -ENODEV.
	fw_priv->fw = fw;
	error = sysfs_create_bin_file(&f_dev->kobj, &fw_priv->attr_data);
	if (error) {
		dev_err(device, "%s: sysfs_create_bin_file failed\n", "fw_setup_device");
		device_unregister(f_dev);
		return error;
	}
	error = device_create_file(f_dev, &dev_attr_loading);
	if (error) {
		dev_err(device, "%s: device_create_file failed\n", "fw_setup_device");
		device_unregister(f_dev);
		return error;
	}
	if (uevent)
		f_dev->kobj.uevent_suppress = 0;
	*dev_p = f_dev;
	return 0;
}

const builtin_fw *find_builtin(const char *name)
{
	// An absent weak bound has a null address, and the test of b then ends the loop at once.
	for (const builtin_fw *b = __start_builtin_fw; b && b < __stop_builtin_fw; b++)
		if (!strcmp(name, b->name))
			return b;
	return nullptr;
}

void wait_for_user(firmware_priv *fw_priv, device *f_dev, int uevent)
{
	// Without a uevent no timer runs either, so this sleeps until the sysfs files end the request.
	if (!uevent) {
		wait_for_completion(&fw_priv->completion);
		return;
	}
	if (loading_timeout > 0) {
		fw_priv->timeout.expires = jiffies + (unsigned long)loading_timeout * HZ;
		add_timer(&fw_priv->timeout);
	}
	kobject_uevent(&f_dev->kobj, KOBJ_ADD);
	wait_for_completion(&fw_priv->completion);
	set_bit(FW_STATUS_DONE, &fw_priv->status);
	// Waits for a timeout handler that is already running, which could otherwise touch fw_priv
	// after it is freed.
	del_timer_sync(&fw_priv->timeout);
}

// Returns 0 with a record the caller must pass to release_firmware, or a negative error with
// *firmware_p null; a null firmware_p itself gives -EINVAL. The calling thread sleeps unless the
// image is built in.
int _request_firmware(const firmware **firmware_p, const char *name, device *device, int uevent)
{
	if (!firmware_p)
		return -EINVAL;
	auto *fw = (firmware *)kzalloc(sizeof(firmware), GFP_KERNEL);
	*firmware_p = fw;
	if (!fw) {
		dev_err(device, "%s: kmalloc(struct firmware) failed\n", "_request_firmware");
		return -ENOMEM;
	}
	if (const builtin_fw *b = find_builtin(name)) {
		dev_info(device, "firmware: using built-in firmware %s\n", name);
		fw->size = b->size;
		fw->data = (const u8 *)b->data;
		return 0;
	}
	if (uevent)
		dev_info(device, "firmware: requesting %s\n", name);

	struct device *f_dev;
	int retval = fw_setup_device(fw, &f_dev, name, device, uevent);
	if (retval) {
		kfree(fw);
		*firmware_p = nullptr;
		return retval;
	}
	firmware_priv *fw_priv = to_priv(f_dev);
	wait_for_user(fw_priv, f_dev, uevent);

	mutex_lock(&fw_lock);
	// An abort counts even if data arrived. A partly written image has a size but no pages in the
	// record, so release_firmware frees the record alone and the device's release frees the pages.
	if (!fw_priv->fw->size || test_bit(FW_STATUS_ABORT, &fw_priv->status)) {
		retval = -ENOENT;
		release_firmware(fw);
		*firmware_p = nullptr;
	}
	// Cuts the link before the lock is dropped: the caller may free the record at once, while a
	// helper may still have the data file open.
	fw_priv->fw = nullptr;
	mutex_unlock(&fw_lock);
	// Done without fw_lock, which the handlers of the files being removed also take. fw_priv must
	// not be used after this.
	device_unregister(f_dev);
	return retval;
}

// Thread body for request_firmware_nowait. It calls cont with null on failure, otherwise with a
// record that is released as soon as cont returns, so cont must copy what it wants to keep. The
// module reference is dropped after cont, whose code must stay loaded while it runs.
int request_firmware_work_func(void *arg)
{
	auto *fw_work = static_cast<firmware_work *>(arg);
	if (!arg) {
		WARN_ON(1);
		return 0;
	}
	const firmware *fw;
	int ret = _request_firmware(&fw, fw_work->name, fw_work->device, fw_work->uevent);
	if (ret < 0) {
		fw_work->cont(nullptr, fw_work->context);
	} else {
		fw_work->cont(fw, fw_work->context);
		release_firmware(fw);
	}
	module_put(fw_work->module);
	kfree(fw_work);
	return ret;
}

}  // namespace

extern "C" {

int request_firmware(const firmware **firmware_p, const char *name, device *device)
{
	return _request_firmware(firmware_p, name, device, 1);
}
EXPORT_SYMBOL(request_firmware);

void release_firmware(const firmware *fw)
{
	if (!fw)
		return;
	free_record_data(const_cast<firmware *>(fw));
	kfree(fw);
}
EXPORT_SYMBOL(release_firmware);

// Keeps name, device and context as plain pointers, so they must stay valid until cont has run.
// Lack of memory or of a module reference returns an error without calling cont; if the thread
// cannot be created, cont is called with null and an error is returned as well.
int request_firmware_nowait(module *mod, int uevent, const char *name, device *device, void *context,
	void (*cont)(const firmware *fw, void *context))
{
	auto *fw_work = (firmware_work *)kmalloc(sizeof(firmware_work), GFP_ATOMIC);
	if (!fw_work)
		return -ENOMEM;
	if (!try_module_get(mod)) {
		kfree(fw_work);
		return -EFAULT;
	}
	*fw_work = firmware_work{
		.work = {},
		.module = mod,
		.name = name,
		.device = device,
		.context = context,
		.cont = cont,
		.uevent = uevent,
	};
	task_struct *task = kthread_create_ve(&ve0, request_firmware_work_func, fw_work, "firmware/%s", name);
	if (IS_ERR(task)) {
		fw_work->cont(nullptr, fw_work->context);
		module_put(fw_work->module);
		kfree(fw_work);
		return (int)PTR_ERR(task);
	}
	wake_up_process(task);
	return 0;
}
EXPORT_SYMBOL(request_firmware_nowait);

int firmware_class_init(void)
{
	int error = class_register(&firmware_class);
	if (error) {
		printk(KERN_ERR "%s: class_register failed\n", "firmware_class_init");
		return error;
	}
	error = class_create_file(&firmware_class, &class_attr_timeout);
	if (error) {
		printk(KERN_ERR "%s: class_create_file failed\n", "firmware_class_init");
		class_unregister(&firmware_class);
	}
	return error;
}

void firmware_class_exit(void) { class_unregister(&firmware_class); }

}  // extern "C"

fs_initcall(firmware_class_init);
