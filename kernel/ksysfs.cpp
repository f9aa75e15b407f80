// /sys/kernel: the uevent counter and helper path, whether kexec images are loaded, and where
// the crash information note lies.
#include <quorv/kexec.h>
#include <quorv/kobject.h>

#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

ssize_t uevent_seqnum_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)uevent_seqnum);
}

ssize_t uevent_helper_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", uevent_helper);
}

ssize_t uevent_helper_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	// The text and its terminator must fit.
	if (count + 1 > UEVENT_HELPER_PATH_LEN)
		return -ENOENT;
	memcpy(uevent_helper, buf, count);
	uevent_helper[count] = '\0';
	if (count && uevent_helper[count - 1] == '\n')
		uevent_helper[count - 1] = '\0';
	return count;
}

ssize_t kexec_loaded_show(kobject *, kobj_attribute *, char *buf) { return sprintf(buf, "%d\n", !!kexec_image); }
ssize_t kexec_crash_loaded_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", !!kexec_crash_image);
}

ssize_t vmcoreinfo_show(kobject *, kobj_attribute *, char *buf)
{
	return sprintf(buf, "%lx %x\n", paddr_vmcoreinfo_note(), (unsigned int)vmcoreinfo_max_size);
}

kobj_attribute uevent_seqnum_attr = {{"uevent_seqnum", nullptr, 0444}, uevent_seqnum_show, nullptr};
kobj_attribute uevent_helper_attr = {{"uevent_helper", nullptr, 0644}, uevent_helper_show, uevent_helper_store};
kobj_attribute kexec_loaded_attr = {{"kexec_loaded", nullptr, 0444}, kexec_loaded_show, nullptr};
kobj_attribute kexec_crash_loaded_attr = {{"kexec_crash_loaded", nullptr, 0444}, kexec_crash_loaded_show, nullptr};
kobj_attribute vmcoreinfo_attr = {{"vmcoreinfo", nullptr, 0444}, vmcoreinfo_show, nullptr};

attribute *kernel_attrs[] = {
	&uevent_seqnum_attr.attr,
	&uevent_helper_attr.attr,
	&kexec_loaded_attr.attr,
	&kexec_crash_loaded_attr.attr,
	&vmcoreinfo_attr.attr,
	nullptr,
};

const attribute_group kernel_attr_group = {
	.name = nullptr,
	.is_visible = nullptr,
	.attrs = kernel_attrs,
};

} // namespace

extern "C" {

kobject *kernel_kobj;

int ksysfs_init(void)
{
	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj)
		return -ENOMEM;
	int error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (error)
		goto kset_exit;
	error = uids_sysfs_init();
	if (error)
		goto group_exit;
	return 0;

group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kset_exit:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}

} // extern "C"

core_initcall(ksysfs_init);
