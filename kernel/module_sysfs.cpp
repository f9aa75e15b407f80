// /sys/module/<name> of a loaded module: its information files, "holders", "parameters"
// and the "sections" with each loaded section's address.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "module_internal.h"

extern "C" {
struct module_sect_attr {
	module_attribute mattr;
	char *name;
	unsigned long address;
};

struct module_sect_attrs {
	attribute_group grp;
	unsigned int nsections;
	module_sect_attr attrs[];
};
}

namespace {

ssize_t show_modinfo_version(module_attribute *, module *mod, char *buf)
{
	return sprintf(buf, "%s\n", mod->version);
}
void setup_modinfo_version(module *mod, const char *s) { mod->version = kstrdup(s, GFP_KERNEL); }
int modinfo_version_exists(module *mod) { return mod->version != nullptr; }
void free_modinfo_version(module *mod)
{
	kfree(mod->version);
	mod->version = nullptr;
}

ssize_t show_modinfo_srcversion(module_attribute *, module *mod, char *buf)
{
	return sprintf(buf, "%s\n", mod->srcversion);
}
void setup_modinfo_srcversion(module *mod, const char *s) { mod->srcversion = kstrdup(s, GFP_KERNEL); }
int modinfo_srcversion_exists(module *mod) { return mod->srcversion != nullptr; }
void free_modinfo_srcversion(module *mod)
{
	kfree(mod->srcversion);
	mod->srcversion = nullptr;
}

ssize_t show_initstate(module_attribute *, module *mod, char *buf)
{
	const char *state = mod->state == MODULE_STATE_LIVE	    ? "live"
			    : mod->state == MODULE_STATE_COMING ? "coming"
			    : mod->state == MODULE_STATE_GOING	    ? "going"
								    : "unknown";
	return sprintf(buf, "%s\n", state);
}

ssize_t show_refcnt(module_attribute *, module *mod, char *buf)
{
	return sprintf(buf, "%u\n", module_refcount(mod));
}

const module_attribute modinfo_attrs[] = {
	{{"version", nullptr, 0444}, show_modinfo_version, nullptr, setup_modinfo_version,
	 modinfo_version_exists, free_modinfo_version},
	{{"srcversion", nullptr, 0444}, show_modinfo_srcversion, nullptr, setup_modinfo_srcversion,
	 modinfo_srcversion_exists, free_modinfo_srcversion},
	{{"initstate", nullptr, 0444}, show_initstate, nullptr, nullptr, nullptr, nullptr},
	{{"refcnt", nullptr, 0444}, show_refcnt, nullptr, nullptr, nullptr, nullptr},
};
constexpr unsigned int num_modinfo = ARRAY_SIZE(modinfo_attrs);

int module_add_modinfo_attrs(module *mod)
{
	// One spare entry past the table; a null name ends the copies.
	mod->modinfo_attrs = (module_attribute *)kzalloc(sizeof(module_attribute) * (num_modinfo + 2), GFP_KERNEL);
	if (!mod->modinfo_attrs)
		return -ENOMEM;
	module_attribute *temp = mod->modinfo_attrs;
	for (const module_attribute &attr : modinfo_attrs) {
		if (attr.test && !attr.test(mod))
			continue;
		*temp = attr;
		int err = sysfs_create_file(&mod->mkobj.kobj, &temp->attr);
		if (err)
			return err;
		temp++;
	}
	return 0;
}

void module_remove_modinfo_attrs(module *mod)
{
	for (module_attribute *attr = mod->modinfo_attrs; attr && attr->attr.name; attr++)
		sysfs_remove_file(&mod->mkobj.kobj, &attr->attr);
	for (const module_attribute &attr : modinfo_attrs) {
		if (attr.free)
			attr.free(mod);
	}
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
}

ssize_t module_sect_show(module_attribute *mattr, module *, char *buf)
{
	auto *sattr = container_of(mattr, module_sect_attr, mattr);
	return sprintf(buf, "0x%lx\n", sattr->address);
}

void free_sect_attrs(module_sect_attrs *sect_attrs)
{
	for (unsigned int i = 0; i < sect_attrs->nsections; i++)
		kfree(sect_attrs->attrs[i].name);
	kfree(sect_attrs);
}

void remove_sect_attrs(module *mod)
{
	if (!mod->sect_attrs)
		return;
	sysfs_remove_group(&mod->mkobj.kobj, &mod->sect_attrs->grp);
	free_sect_attrs(mod->sect_attrs);
	mod->sect_attrs = nullptr;
}

}  // namespace

extern "C" {

int mod_sysfs_init(module *mod)
{
	if (!module_sysfs_initialized) {
		printk(KERN_ERR "%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	kobject *kobj = kset_find_obj(module_kset, mod->name);
	if (kobj) {
		printk(KERN_ERR "%s: module is already loaded\n", mod->name);
		kobject_put(kobj);
		return -EINVAL;
	}
	mod->mkobj.mod = mod;
	memset(&mod->mkobj.kobj, 0, sizeof(mod->mkobj.kobj));
	mod->mkobj.kobj.kset = module_kset;
	int err = kobject_init_and_add(&mod->mkobj.kobj, &module_ktype, nullptr, "%s", mod->name);
	if (err)
		kobject_put(&mod->mkobj.kobj);
	return err;
}

void module_setup_modinfo(module *mod, const Elf32_Shdr *sechdrs, unsigned int infoindex)
{
	for (const module_attribute &attr : modinfo_attrs) {
		if (attr.setup)
			attr.setup(mod, get_modinfo(sechdrs, infoindex, attr.attr.name));
	}
}

int mod_sysfs_setup(module *mod, kernel_param *kparam, unsigned int num_params)
{
	mod->holders_dir = kobject_create_and_add("holders", &mod->mkobj.kobj);
	if (!mod->holders_dir)
		return -ENOMEM;
	int err = module_param_sysfs_setup(mod, kparam, num_params);
	if (err)
		goto put_holders;
	err = module_add_modinfo_attrs(mod);
	if (err)
		goto remove_params;
	kobject_uevent(&mod->mkobj.kobj, KOBJ_ADD);
	return 0;

remove_params:
	for (module_attribute *attr = mod->modinfo_attrs; attr && attr->attr.name; attr++)
		sysfs_remove_file(&mod->mkobj.kobj, &attr->attr);
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
	module_param_sysfs_remove(mod);
put_holders:
	kobject_put(mod->holders_dir);
	mod->holders_dir = nullptr;
	return err;
}

// Before mod_sysfs_setup, or after it failed: the copies and the directory.
void mod_sysfs_fini(module *mod)
{
	for (const module_attribute &attr : modinfo_attrs) {
		if (attr.free)
			attr.free(mod);
	}
	kobject_del(&mod->mkobj.kobj);
	kobject_put(&mod->mkobj.kobj);
}

void mod_sysfs_teardown(module *mod)
{
	remove_sect_attrs(mod);
	module_remove_modinfo_attrs(mod);
	module_param_sysfs_remove(mod);
	kobject_put(mod->mkobj.drivers_dir);
	kobject_put(mod->holders_dir);
	kobject_del(&mod->mkobj.kobj);
	kobject_put(&mod->mkobj.kobj);
}

void add_sect_attrs(module *mod, unsigned int nsect, const char *secstrings, const Elf32_Shdr *sechdrs)
{
	unsigned int nloaded = 0;
	for (unsigned int i = 0; i < nsect; i++) {
		if ((sechdrs[i].sh_flags & SHF_ALLOC) && sechdrs[i].sh_size)
			nloaded++;
	}
	size_t size[2] = {sizeof(module_sect_attrs) + nloaded * sizeof(module_sect_attr),
			  (nloaded + 1) * sizeof(attribute *)};
	auto *sect_attrs = (module_sect_attrs *)kzalloc(size[0] + size[1], GFP_KERNEL);
	if (!sect_attrs)
		return;
	sect_attrs->grp.name = "sections";
	sect_attrs->grp.attrs = (attribute **)((char *)sect_attrs + size[0]);
	attribute **gattr = sect_attrs->grp.attrs;
	module_sect_attr *sattr = sect_attrs->attrs;
	for (unsigned int i = 0; i < nsect; i++) {
		if (!(sechdrs[i].sh_flags & SHF_ALLOC) || !sechdrs[i].sh_size)
			continue;
		sattr->address = sechdrs[i].sh_addr;
		sattr->name = kstrdup(secstrings + sechdrs[i].sh_name, GFP_KERNEL);
		if (!sattr->name) {
			free_sect_attrs(sect_attrs);
			return;
		}
		sect_attrs->nsections++;
		sattr->mattr.show = module_sect_show;
		sattr->mattr.attr.name = sattr->name;
		sattr->mattr.attr.mode = 0444;
		*gattr++ = &sattr->mattr.attr;
		sattr++;
	}
	*gattr = nullptr;
	if (sysfs_create_group(&mod->mkobj.kobj, &sect_attrs->grp)) {
		free_sect_attrs(sect_attrs);
		return;
	}
	mod->sect_attrs = sect_attrs;
}
}
