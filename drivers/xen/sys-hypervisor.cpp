// /sys/hypervisor on Xen: who the hypervisor is (type, version, build), this domain's uuid
// from the store, and the hypervisor's properties, each read from Xen when the file is read.
#include <asm/xen/hypercall.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>
#include <quorv/xen/platform.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

// xen_version commands beyond those of the start of day, and their records.
#define XENVER_compile_info 2
#define XENVER_capabilities 3
#define XENVER_changeset 4
// This command takes no record: pagesize_show passes null and reads the answer from the return
// value.
#define XENVER_pagesize 7

// Xen fills this record as one block, so the fields must keep their order and sizes: 64 + 16 + 32
// + 32 = 144 bytes, with no padding because all of them are char arrays.
struct xen_compile_info {
	char compiler[64];
	char compile_by[16];
	char compile_domain[32];
	char compile_date[32];
};
static_assert(sizeof(xen_compile_info) == 144);
#define XEN_CAPABILITIES_INFO_LEN 1024
#define XEN_CHANGESET_INFO_LEN 64

namespace {

// sysfs knows just the embedded attr. The shared show and store functions step back from it to
// this record and call the pointer kept here.
struct hyp_sysfs_attr {
	attribute attr;
	ssize_t (*show)(hyp_sysfs_attr *attr, char *buf);
	ssize_t (*store)(hyp_sysfs_attr *attr, const char *buf, size_t len);
};

// The matching _show function must already be defined where this is used, since the initialiser
// takes its address. Mode 0444 and the null store pointer make the file read-only.
#define HYPERVISOR_ATTR_RO(_name) \
	hyp_sysfs_attr _name##_attr = {{#_name, nullptr, 0444}, _name##_show, nullptr}

ssize_t hyp_sysfs_show(kobject *, attribute *attr, char *buf)
{
	// container_of is valid only for an attribute embedded in a hyp_sysfs_attr. A plain attribute
	// read through this type would be taken for the larger record, and show would be a stray
	// pointer.
	auto *a = container_of(attr, hyp_sysfs_attr, attr);
	return a->show ? a->show(a, buf) : 0;
}

ssize_t hyp_sysfs_store(kobject *, attribute *attr, const char *buf, size_t len)
{
	auto *a = container_of(attr, hyp_sysfs_attr, attr);
	return a->store ? a->store(a, buf, len) : 0;
}

const sysfs_ops hyp_sysfs_ops = {hyp_sysfs_show, hyp_sysfs_store};
// sysfs finds the read and write functions through the kobject's type, so the files in the named
// groups come through hyp_sysfs_ops as well.
kobj_type hyp_sysfs_kobj_type = {nullptr, &hyp_sysfs_ops, nullptr};

ssize_t type_show(hyp_sysfs_attr *, char *buf) { return sprintf(buf, "xen\n"); }
HYPERVISOR_ATTR_RO(type);

ssize_t major_show(hyp_sysfs_attr *, char *buf)
{
	// Xen packs the major number above bit 16 and the minor below it: 0x00040011 prints 4 here and
	// 17 in minor_show. A zero result reads as -ENODEV.
	int version = HYPERVISOR_xen_version(XENVER_version, nullptr);
	return version ? sprintf(buf, "%d\n", version >> 16) : -ENODEV;
}
HYPERVISOR_ATTR_RO(major);

ssize_t minor_show(hyp_sysfs_attr *, char *buf)
{
	int version = HYPERVISOR_xen_version(XENVER_version, nullptr);
	return version ? sprintf(buf, "%d\n", version & 0xff) : -ENODEV;
}
HYPERVISOR_ATTR_RO(minor);

// Asks Xen for a record of size bytes and prints what fmt makes of it.
template <typename Print>
ssize_t show_record(int cmd, size_t size, char *buf, Print print)
{
	// The record starts zeroed, so a string shorter than it ends at a null byte. It is freed
	// whether or not the call succeeds, and a non-zero result from Xen goes to the reader without
	// calling print.
	void *rec = kzalloc(size, GFP_KERNEL);
	if (!rec)
		return -ENOMEM;
	int ret = HYPERVISOR_xen_version(cmd, rec);
	ssize_t n = ret ? ret : print(buf, rec);
	kfree(rec);
	return n;
}

// Xen's strings fill their records and need not end in one.
ssize_t print_string(char *buf, const void *s, size_t size)
{
	return sprintf(buf, "%.*s\n", (int)size, (const char *)s);
}

ssize_t extra_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_extraversion, XEN_EXTRAVERSION_LEN, buf,
			   [](char *b, void *r) { return print_string(b, r, XEN_EXTRAVERSION_LEN); });
}
HYPERVISOR_ATTR_RO(extra);

attribute *version_attrs[] = {&major_attr.attr, &minor_attr.attr, &extra_attr.attr, nullptr};
// A group with a name becomes a subdirectory, so these files appear as version/major and so on.
// The null that ends the attribute array stops sysfs walking it.
const attribute_group version_group = {"version", nullptr, version_attrs};

ssize_t compiler_show(hyp_sysfs_attr *, char *buf)
{
	// Xen gives the compile information as a whole, so this file and the next two fetch the full
	// 144 bytes and print one field each.
	return show_record(XENVER_compile_info, sizeof(xen_compile_info), buf, [](char *b, void *r) {
		auto *info = (xen_compile_info *)r;
		return print_string(b, info->compiler, sizeof(info->compiler));
	});
}
HYPERVISOR_ATTR_RO(compiler);

ssize_t compiled_by_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_compile_info, sizeof(xen_compile_info), buf, [](char *b, void *r) {
		auto *info = (xen_compile_info *)r;
		return print_string(b, info->compile_by, sizeof(info->compile_by));
	});
}
HYPERVISOR_ATTR_RO(compiled_by);

ssize_t compile_date_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_compile_info, sizeof(xen_compile_info), buf, [](char *b, void *r) {
		auto *info = (xen_compile_info *)r;
		return print_string(b, info->compile_date, sizeof(info->compile_date));
	});
}
HYPERVISOR_ATTR_RO(compile_date);

attribute *xen_compile_attrs[] = {&compiler_attr.attr, &compiled_by_attr.attr, &compile_date_attr.attr, nullptr};
const attribute_group xen_compilation_group = {"compilation", nullptr, xen_compile_attrs};

ssize_t uuid_show(hyp_sysfs_attr *, char *buf)
{
	// The uuid lives in the store, so until the store is marked ready the reader gets -EBUSY
	// rather than a request being queued.
	if (!xenstored_ready)
		return -EBUSY;
	// A relative path is looked up in this domain's own store directory. Its value is the path of
	// a second directory, where the next read finds the uuid. Both strings are ours to free, and
	// vm goes before val is checked so that the error return needs no extra cleanup.
	char *vm = (char *)xenbus_read(XBT_NIL, "vm", "", nullptr);
	if (IS_ERR(vm))
		return PTR_ERR(vm);
	char *val = (char *)xenbus_read(XBT_NIL, vm, "uuid", nullptr);
	kfree(vm);
	if (IS_ERR(val))
		return PTR_ERR(val);
	// A page holds what a file read gives.
	ssize_t ret = snprintf(buf, PAGE_SIZE, "%s\n", val);
	kfree(val);
	return ret;
}
HYPERVISOR_ATTR_RO(uuid);

ssize_t capabilities_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_capabilities, XEN_CAPABILITIES_INFO_LEN, buf,
			   [](char *b, void *r) { return print_string(b, r, XEN_CAPABILITIES_INFO_LEN); });
}
HYPERVISOR_ATTR_RO(capabilities);

ssize_t changeset_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_changeset, XEN_CHANGESET_INFO_LEN, buf,
			   [](char *b, void *r) { return print_string(b, r, XEN_CHANGESET_INFO_LEN); });
}
HYPERVISOR_ATTR_RO(changeset);

ssize_t virtual_start_show(hyp_sysfs_attr *, char *buf)
{
	return show_record(XENVER_platform_parameters, sizeof(xen_platform_parameters), buf, [](char *b, void *r) {
		return (ssize_t)sprintf(b, "%lx\n", ((xen_platform_parameters *)r)->virt_start);
	});
}
HYPERVISOR_ATTR_RO(virtual_start);

ssize_t pagesize_show(hyp_sysfs_attr *, char *buf)
{
	// The size is printed in hexadecimal without a prefix: 4096 reads as 1000. A negative result
	// is passed on as the error.
	int ret = HYPERVISOR_xen_version(XENVER_pagesize, nullptr);
	return ret > 0 ? sprintf(buf, "%x\n", ret) : ret;
}
HYPERVISOR_ATTR_RO(pagesize);

ssize_t features_show(hyp_sysfs_attr *, char *buf)
{
	// Submap 0 asks for the first 32 feature bits. The answer replaces info.submap and is printed
	// as eight digits, so 5 reads as 00000005.
	xen_feature_info info = {0, 0};
	int ret = HYPERVISOR_xen_version(XENVER_get_features, &info);
	if (ret)
		return ret;
	return sprintf(buf, "%08x\n", info.submap);
}
HYPERVISOR_ATTR_RO(features);

attribute *xen_properties_attrs[] = {&capabilities_attr.attr, &changeset_attr.attr, &virtual_start_attr.attr,
				     &pagesize_attr.attr, &features_attr.attr, nullptr};
const attribute_group xen_properties_group = {"properties", nullptr, xen_properties_attrs};

}  // namespace

extern "C" {

int hypervisor_subsys_init(void)
{
	if (!xen_domain())
		return -ENODEV;
	// Initcalls of one level in one file run in the order written, so the type is in place before
	// hyper_sysfs_init creates files that depend on it.
	hypervisor_kobj->ktype = &hyp_sysfs_kobj_type;
	return 0;
}
device_initcall(hypervisor_subsys_init);

int hyper_sysfs_init(void)
{
	if (!xen_domain())
		return -ENODEV;
	// The labels below undo the finished steps in reverse. If the uuid file fails, for example,
	// the compilation group, the version group and the type file are removed, in that order.
	int ret = sysfs_create_file(hypervisor_kobj, &type_attr.attr);
	if (ret)
		return ret;
	ret = sysfs_create_group(hypervisor_kobj, &version_group);
	if (ret)
		goto version_out;
	ret = sysfs_create_group(hypervisor_kobj, &xen_compilation_group);
	if (ret)
		goto comp_out;
	ret = sysfs_create_file(hypervisor_kobj, &uuid_attr.attr);
	if (ret)
		goto uuid_out;
	ret = sysfs_create_group(hypervisor_kobj, &xen_properties_group);
	if (ret)
		goto prop_out;
	return 0;
prop_out:
	sysfs_remove_file(hypervisor_kobj, &uuid_attr.attr);
uuid_out:
	sysfs_remove_group(hypervisor_kobj, &xen_compilation_group);
comp_out:
	sysfs_remove_group(hypervisor_kobj, &version_group);
version_out:
	sysfs_remove_file(hypervisor_kobj, &type_attr.attr);
	return ret;
}
device_initcall(hyper_sysfs_init);

void hyper_sysfs_exit(void)
{
	sysfs_remove_group(hypervisor_kobj, &xen_properties_group);
	sysfs_remove_file(hypervisor_kobj, &uuid_attr.attr);
	sysfs_remove_group(hypervisor_kobj, &xen_compilation_group);
	sysfs_remove_group(hypervisor_kobj, &version_group);
	sysfs_remove_file(hypervisor_kobj, &type_attr.attr);
}

}  // extern "C"
