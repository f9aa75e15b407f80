// /sys/kernel: the uevent counter and helper path, the profiler switch, whether kexec images
// are loaded, where the crash information note lies, and the image's own notes.
#include <asm/sections.h>
#include <quorv/kexec.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/profile.h>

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

ssize_t profiling_show(kobject *, kobj_attribute *, char *buf) { return sprintf(buf, "%d\n", prof_on); }

// Profiling can be switched on once, as the "profile=" option would have done at boot.
ssize_t profiling_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	static DEFINE_MUTEX(profiling_mutex);
	char text[64];
	strlcpy(text, buf, count + 1 < sizeof(text) ? count + 1 : sizeof(text));
	mutex_lock(&profiling_mutex);
	int ret = -EEXIST;
	if (!prof_on) {
		profile_setup(text);
		ret = profile_init();
		if (!ret)
			ret = create_proc_profile();
	}
	mutex_unlock(&profiling_mutex);
	return ret ? ret : (ssize_t)count;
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
kobj_attribute profiling_attr = {{"profiling", nullptr, 0644}, profiling_show, profiling_store};
kobj_attribute kexec_loaded_attr = {{"kexec_loaded", nullptr, 0444}, kexec_loaded_show, nullptr};
kobj_attribute kexec_crash_loaded_attr = {{"kexec_crash_loaded", nullptr, 0444}, kexec_crash_loaded_show, nullptr};
kobj_attribute vmcoreinfo_attr = {{"vmcoreinfo", nullptr, 0444}, vmcoreinfo_show, nullptr};

attribute *kernel_attrs[] = {
	&uevent_seqnum_attr.attr,
	&uevent_helper_attr.attr,
	&profiling_attr.attr,
	&kexec_loaded_attr.attr,
	&kexec_crash_loaded_attr.attr,
	&vmcoreinfo_attr.attr,
	nullptr,
};

ssize_t notes_read(kobject *, bin_attribute *attr, char *buf, loff_t off, size_t count)
{
	if (off >= (loff_t)attr->size)
		return 0;
	if (count > attr->size - (size_t)off)
		count = attr->size - (size_t)off;
	memcpy(buf, __start_notes + off, count);
	return (ssize_t)count;
}

bin_attribute notes_attr = {{"notes", nullptr, 0444}, 0, nullptr, notes_read, nullptr, nullptr};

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
	notes_attr.size = (size_t)(__stop_notes - __start_notes);
	error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
	if (error)
		goto group_exit;
	error = uids_sysfs_init();
	if (error)
		goto notes_exit;
	return 0;

notes_exit:
	sysfs_remove_bin_file(kernel_kobj, &notes_attr);
group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kset_exit:
	kobject_put(kernel_kobj);
	kernel_kobj = nullptr;
	return error;
}

} // extern "C"

core_initcall(ksysfs_init);
