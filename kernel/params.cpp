// Command-line words to typed parameters: the word splitter, the table lookup and the
// setters and getters of every parameter type.
#include <quorv/export.h>
#include <quorv/moduleparam.h>

#include <asm/page_types.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/module.h>

#include <asm/irqflags.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Turns a writable command line into typed variables and shows the same parameters in sysfs.
// parse_args() cuts off one word at a time with next_arg(), and parse_one() finds its table entry
// and calls that entry's setter, which stores through kp->arg or the array or string descriptor.
// In sysfs, a read or write goes through module_attr_show() or module_attr_store() to the
// param_attr functions and on to the same getters and setters. Built-in parameters are grouped
// under pseudo-modules at start-up, while a loaded module's are added to its own entry.
char *skip_blanks(char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

// Splits off the word at args into *param and *val (null without "="); returns the start
// of the next word. Double quotes group blanks into the word and are stripped around values.
char *next_arg(char *args, char **param, char **val)
{
	// Zero doubles as "no equals sign seen", so a '=' in the first position does not split the
	// word. Only the first later one does: root=UUID=x gives the value UUID=x.
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = quoted = true;
	}
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		// Take foo="a b" bar: equals is 3 and i stops at 9, on the blank after the closing quote.
		// The value starts at the opening quote, moves past it, and the quote at index 8 becomes
		// the NUL, leaving a b.
		args[equals] = '\0';
		*val = args + equals + 1;
		// i > equals here, so args[i - 1] is inside the word.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
		// Here the quote opened before the name, as in "foo=a b", so its closing partner sits at
		// the end of the value.
		if (quoted && args[i - 1] == '"')
			args[i - 1] = '\0';
	}

	char *next = args + i;
	// Step past the blank only if there is one; at the end of the line next must stay on the NUL
	// so that parse_args() stops.
	if (*next)
		*next++ = '\0';
	return skip_blanks(next);
}

char dash_to_underscore(char c)
{
	return c == '-' ? '_' : c;
}

// A word names a parameter when it equals the name with its dashes read as underscores.
bool param_name_matches(const char *word, const char *name)
{
	// Only the word is translated, so log-buf-len matches log_buf_len, and names in the table must
	// be written with underscores.
	size_t i;
	for (i = 0; word[i]; i++) {
		if (dash_to_underscore(word[i]) != name[i])
			return false;
	}
	return name[i] == '\0';
}

// The first matching entry decides and its setter's result is returned as it is. The unknown
// callback is asked only when nothing matches. val is null for a word without "=", so setters must
// cope with that.
int parse_one(char *param, char *val, kernel_param *params, unsigned num,
	      int (*unknown)(char *param, char *val))
{
	for (unsigned i = 0; i < num; i++) {
		if (!param_name_matches(param, params[i].name))
			continue;
		// A read-only parameter (getter only) cannot be set from a command line.
		if (!params[i].set)
			return -EPERM;
		return params[i].set(val, &params[i]);
	}
	if (unknown)
		return unknown(param, val);
	return -ENOENT;
}

// Parses an unsigned value and checks that it fits the target type.
template <typename T>
int parse_unsigned(const char *val, T *out)
{
	if (!val)
		return -EINVAL;
	unsigned long l;
	// Base 0 accepts 0x and leading-zero octal forms. The cast back catches values too wide for T:
	// 300 for an unsigned char becomes 44, differs from 300 and is refused.
	if (strict_strtoul(val, 0, &l) || (T)l != l)
		return -EINVAL;
	*out = (T)l;
	return 0;
}

template <typename T>
int parse_signed(const char *val, T *out)
{
	if (!val)
		return -EINVAL;
	long l;
	// The same round trip for signed types: 40000 as a short becomes -25536 and is refused.
	if (strict_strtol(val, 0, &l) || (T)l != l)
		return -EINVAL;
	*out = (T)l;
	return 0;
}

// The first character decides; a missing value means true.
int parse_bool(const char *val, bool *out)
{
	if (!val)
		val = "1";
	// Only the first character is looked at, so "yes" and "1" are true, while "on" and "off" both
	// give -EINVAL.
	switch (val[0]) {
	case 'y': case 'Y': case '1':
		*out = true;
		return 0;
	case 'n': case 'N': case '0':
		*out = false;
		return 0;
	}
	return -EINVAL;
}

} // namespace

extern "C" {

// Writes NULs into args, so the line can't be parsed again afterwards. It stops at the first
// nonzero result, and parameters set by earlier words keep their new values.
int parse_args(const char *name, char *args, kernel_param *params, unsigned num,
	       int (*unknown)(char *param, char *val))
{
	args = skip_blanks(args);
	while (*args) {
		char *param, *val;
		// Sampled before every word so that the warning names the very option whose setter turned
		// interrupts on.
		bool irq_was_disabled = irqs_disabled();

		args = next_arg(args, &param, &val);
		int ret = parse_one(param, val, params, num, unknown);
		if (irq_was_disabled && !irqs_disabled())
			printk(KERN_WARNING "parse_args(): option '%s' enabled irq's!\n", param);

		switch (ret) {
		case 0:
			break;
		case -ENOENT:
			printk(KERN_ERR "%s: Unknown parameter `%s'\n", name, param);
			return ret;
		case -ENOSPC:
			printk(KERN_ERR "%s: `%s' too large for parameter `%s'\n", name,
			       val ? val : "", param);
			return ret;
		default:
			printk(KERN_ERR "%s: `%s' invalid for parameter `%s'\n", name,
			       val ? val : "", param);
			return ret;
		}
	}
	return 0;
}

int param_set_byte(const char *val, kernel_param *kp)
{
	return parse_unsigned(val, (unsigned char *)kp->arg);
}
int param_get_byte(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%c", *(unsigned char *)kp->arg);
}

int param_set_short(const char *val, kernel_param *kp)
{
	return parse_signed(val, (short *)kp->arg);
}
int param_get_short(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%hi", *(short *)kp->arg);
}

int param_set_ushort(const char *val, kernel_param *kp)
{
	return parse_unsigned(val, (unsigned short *)kp->arg);
}
int param_get_ushort(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%hu", *(unsigned short *)kp->arg);
}

int param_set_int(const char *val, kernel_param *kp)
{
	return parse_signed(val, (int *)kp->arg);
}
EXPORT_SYMBOL(param_set_int);
int param_get_int(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%i", *(int *)kp->arg);
}
EXPORT_SYMBOL(param_get_int);

int param_set_uint(const char *val, kernel_param *kp)
{
	return parse_unsigned(val, (unsigned int *)kp->arg);
}
EXPORT_SYMBOL(param_set_uint);
int param_get_uint(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%u", *(unsigned int *)kp->arg);
}
EXPORT_SYMBOL(param_get_uint);

int param_set_long(const char *val, kernel_param *kp)
{
	return parse_signed(val, (long *)kp->arg);
}
int param_get_long(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%li", *(long *)kp->arg);
}

int param_set_ulong(const char *val, kernel_param *kp)
{
	return parse_unsigned(val, (unsigned long *)kp->arg);
}
int param_get_ulong(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%lu", *(unsigned long *)kp->arg);
}

int param_set_charp(const char *val, kernel_param *kp)
{
	if (!val) {
		printk(KERN_ERR "%s: string parameter expected\n", kp->name);
		return -EINVAL;
	}
	// parse_args() reports -ENOSPC as a value that is too large, unlike the -EINVAL for a missing
	// one.
	if (strlen(val) > KPARAM_CHARP_MAX) {
		printk(KERN_ERR "%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	// Before the allocator is up the command-line copy lives for ever; point into it.
	if (slab_is_available()) {
		char *copy = kstrdup(val, GFP_KERNEL);
		if (!copy)
			return -ENOMEM;
		*(char **)kp->arg = copy;
	} else {
		*(const char **)kp->arg = val;
	}
	return 0;
}
EXPORT_SYMBOL(param_set_charp);
int param_get_charp(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%s", *(char **)kp->arg);
}
EXPORT_SYMBOL(param_get_charp);

int param_set_bool(const char *val, kernel_param *kp)
{
	bool v;
	int ret = parse_bool(val, &v);
	if (ret)
		return ret;
	// The flag tells how wide the variable is. Storing an int into a one-byte bool would overwrite
	// the bytes after it.
	if (kp->flags & KPARAM_BOOL_BYTE)
		*(bool *)kp->arg = v;
	else
		*(int *)kp->arg = v;
	return 0;
}
EXPORT_SYMBOL(param_set_bool);
int param_get_bool(char *buffer, kernel_param *kp)
{
	bool v = (kp->flags & KPARAM_BOOL_BYTE) ? *(bool *)kp->arg : *(int *)kp->arg != 0;
	return sprintf(buffer, "%c", v ? 'Y' : 'N');
}
EXPORT_SYMBOL(param_get_bool);

// Stores the opposite of what was given, always into a bool: "1" or a bare word stores false. The
// getter inverts again, so the user reads back what was written.
int param_set_invbool(const char *val, kernel_param *kp)
{
	bool v;
	int ret = parse_bool(val, &v);
	if (ret)
		return ret;
	*(bool *)kp->arg = !v;
	return 0;
}
int param_get_invbool(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%c", *(bool *)kp->arg ? 'N' : 'Y');
}

int param_array_set(const char *val, kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	unsigned int local_count;
	// When the caller does not want the number of elements, a local counter still enforces the
	// limit.
	unsigned int *count = arr->num ? arr->num : &local_count;

	if (!val) {
		printk(KERN_ERR "%s: expects arguments\n", kp->name);
		return -EINVAL;
	}

	// Each element's setter gets this copy with arg pointing at its slot, so the array's own
	// record is not changed.
	kernel_param elem_kp = *kp;
	char *elem = (char *)arr->elem;
	char *p = (char *)val;  // split in place: a charp element keeps pointing into it
	*count = 0;
	for (;;) {
		// Checked before an element is stored. With max 2, "1,2,3" fails on the third round, after
		// the first two slots and the count have been written.
		if (*count == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name, arr->max);
			return -EINVAL;
		}
		size_t len = strcspn(p, ",");
		// Must be read before the comma is overwritten with the NUL that ends this element.
		bool more = p[len] == ',';
		p[len] = '\0';

		elem_kp.arg = elem;
		int ret = arr->set(p, &elem_kp);
		if (ret)
			return ret;
		elem += arr->elemsize;
		++*count;
		if (!more)
			return 0;
		p += len + 1;
	}
}
EXPORT_SYMBOL(param_array_set);

int param_array_get(char *buffer, kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	// Without a counter the array is taken to be full and all max elements are printed.
	unsigned int count = arr->num ? *arr->num : arr->max;
	kernel_param elem_kp = *kp;
	int off = 0;

	for (unsigned int i = 0; i < count; i++) {
		if (i)
			buffer[off++] = ',';
		elem_kp.arg = (char *)arr->elem + i * arr->elemsize;
		int ret = arr->get(buffer + off, &elem_kp);
		if (ret < 0)
			return ret;
		// Each getter returns the length it wrote, and the next comma lands on its NUL: elements
		// 1, 2 and 3 give "1,2,3" and a result of 5.
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}
EXPORT_SYMBOL(param_array_get);

int param_set_copystring(const char *val, kernel_param *kp)
{
	const kparam_string *kps = kp->str;

	if (!val) {
		printk(KERN_ERR "%s: missing param set value\n", kp->name);
		return -EINVAL;
	}
	size_t len = strlen(val);
	// maxlen includes the NUL, so a buffer of 8 takes strings of up to 7 characters.
	if (len + 1 > kps->maxlen) {
		printk(KERN_ERR "%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	memcpy(kps->string, val, len + 1);
	return 0;
}
int param_get_string(char *buffer, kernel_param *kp)
{
	const kparam_string *kps = kp->str;
	return strlcpy(buffer, kps->string, kps->maxlen);
}

} // extern "C"

// The sysfs side: /sys/module/<name>/parameters, one file per parameter with a mode.

namespace {

param_attribute *to_param_attr(module_attribute *mattr)
{
	return container_of(mattr, param_attribute, mattr);
}

ssize_t param_attr_show(module_attribute *mattr, module *, char *buf)
{
	kernel_param *kp = to_param_attr(mattr)->param;
	if (!kp->get)
		return -EPERM;
	int count = kp->get(buf, kp);
	// An empty value gets no line end. With 4096-byte pages a long one is cut to 4094 bytes, the
	// line end goes to index 4094, the NUL to 4095, and 4095 is returned.
	if (count > 0) {
		// The getter writes into one page; keep the line end and terminator inside it.
		if (count > (int)PAGE_SIZE - 2)
			count = PAGE_SIZE - 2;
		buf[count++] = '\n';
		buf[count] = '\0';
	}
	return count;
}

ssize_t param_attr_store(module_attribute *mattr, module *, const char *buf, size_t len)
{
	kernel_param *kp = to_param_attr(mattr)->param;
	if (!kp->set)
		return -EPERM;
	int err = kp->set(buf, kp);
	// Returning len tells sysfs that the whole write was consumed.
	return err ? err : (ssize_t)len;
}

void free_module_param_attrs(module_kobject *mk)
{
	// The pointer array is reached through the record block, so it has to be freed first. Clearing
	// mk->mp lets later callers see that there is no group.
	if (mk->mp)
		kfree(mk->mp->grp.attrs);
	kfree(mk->mp);
	mk->mp = nullptr;
}

// Grows the module's "parameters" group by one file; the records may move, so every
// pointer of the attribute array is rebuilt.
int add_sysfs_param(module_kobject *mk, kernel_param *kp, const char *name)
{
	// Mode 0 means no file is wanted; callers filter such parameters out beforehand.
	BUG_ON(!kp->perm);
	unsigned int num = mk->mp ? mk->mp->num : 0;
	attribute **attrs = mk->mp ? mk->mp->grp.attrs : nullptr;

	auto *mp = (module_param_attrs *)krealloc(
		mk->mp, sizeof(module_param_attrs) + sizeof(param_attribute) * (num + 1), GFP_KERNEL);
	// A failed krealloc() leaves the old block allocated, so both old blocks are freed here. The
	// parameters added earlier are lost too, and the caller has nothing left to clean up.
	if (!mp) {
		kfree(attrs);
		kfree(mk->mp);
		mk->mp = nullptr;
		return -ENOMEM;
	}
	mk->mp = mp;
	// Two more than the old count: one slot for the new file and one for the null that ends the
	// list.
	auto **new_attrs = (attribute **)krealloc(attrs, sizeof(attribute *) * (num + 2), GFP_KERNEL);
	if (!new_attrs) {
		kfree(attrs);
		kfree(mp);
		mk->mp = nullptr;
		return -ENOMEM;
	}

	// Clears the header only; the old count and pointer array were saved in locals above, and the
	// earlier records follow it untouched.
	memset(mp, 0, sizeof(*mp));
	memset(&mp->attrs[num], 0, sizeof(mp->attrs[num]));
	mp->grp.name = "parameters";
	mp->grp.attrs = new_attrs;

	param_attribute *pattr = &mp->attrs[num];
	pattr->param = kp;
	pattr->mattr.show = param_attr_show;
	pattr->mattr.store = param_attr_store;
	// Neither the name nor kp is copied, so both must live as long as the file does.
	pattr->mattr.attr.name = name;
	pattr->mattr.attr.mode = kp->perm;
	mp->num = num + 1;

	for (unsigned int i = 0; i < mp->num; i++)
		new_attrs[i] = &mp->attrs[i].mattr.attr;
	new_attrs[mp->num] = nullptr;
	return 0;
}

module_kobject *to_module_kobject(kobject *kobj) { return container_of(kobj, module_kobject, kobj); }

// Pseudo-modules of built-in code are allocated here; a loaded module's entry lives in it.
void module_kobj_release(kobject *kobj)
{
	module_kobject *mk = to_module_kobject(kobj);
	free_module_param_attrs(mk);
	if (!mk->mod)
		kfree(mk);
}

int uevent_filter(kset *, kobject *kobj) { return kobj->ktype == &module_ktype; }

const kset_uevent_ops module_uevent_ops = {
	.filter = uevent_filter,
	.name = nullptr,
	.uevent = nullptr,
};

const sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
};

// The entry of a built-in pseudo-module, made on first use; returned with a reference.
module_kobject *locate_module_kobject(const char *name)
{
	kobject *kobj = kset_find_obj(module_kset, name);
	if (kobj)
		return to_module_kobject(kobj);

	auto *mk = (module_kobject *)kzalloc(sizeof(module_kobject), GFP_KERNEL);
	if (!mk)
		return nullptr;
	mk->kobj.kset = module_kset;
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (err) {
		// The put runs module_kobj_release(), which frees mk because its mod is still null from
		// kzalloc(); a kfree() here would free it twice.
		kobject_put(&mk->kobj);
		printk(KERN_ERR "Module '%s' failed add to sysfs, error number %d\n", name, err);
		printk(KERN_ERR "The system will be unstable now.\n");
		return nullptr;
	}
	// The caller drops one reference; the directory keeps the first.
	kobject_get(&mk->kobj);
	return mk;
}

void kernel_add_sysfs_param(const char *modname, kernel_param *kp, const char *file)
{
	module_kobject *mk = locate_module_kobject(modname);
	if (!mk)
		return;
	// The group has to leave sysfs before it grows, since krealloc() may move the records its
	// files point to. It is created again with the extra file below.
	if (mk->mp)
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	int err = add_sysfs_param(mk, kp, file);
	BUG_ON(err);
	err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	BUG_ON(err);
	kobject_uevent(&mk->kobj, KOBJ_ADD);
	kobject_put(&mk->kobj);
}

void param_sysfs_builtin(void)
{
	for (kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (!kp->perm)
			continue;
		char modname[MODULE_NAME_LEN];
		const char *file;
		// A name such as printk.time becomes the file time under the module printk. A name without
		// a dot goes under kernel. Module names are cut to MODULE_NAME_LEN - 1 characters.
		const char *dot = strchr(kp->name, '.');
		if (dot) {
			size_t len = min_t(size_t, dot - kp->name, MODULE_NAME_LEN - 1);
			memcpy(modname, kp->name, len);
			modname[len] = '\0';
			file = dot + 1;
		} else {
			strcpy(modname, "kernel");
			file = kp->name;
		}
		kernel_add_sysfs_param(modname, kp, file);
	}
}

} // namespace

extern "C" {

// Null until param_sysfs_init() has run.
kset *module_kset;
int module_sysfs_initialized;
kobj_type module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &module_sysfs_ops,
	.default_attrs = nullptr,
};

ssize_t module_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	module_attribute *mattr = container_of(attr, module_attribute, attr);
	if (!mattr->show)
		return -EIO;
	// The mod passed on is null for a pseudo-module of built-in code.
	return mattr->show(mattr, to_module_kobject(kobj)->mod, buf);
}

ssize_t module_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t len)
{
	module_attribute *mattr = container_of(attr, module_attribute, attr);
	if (!mattr->store)
		return -EIO;
	return mattr->store(mattr, to_module_kobject(kobj)->mod, buf, len);
}

int module_param_sysfs_setup(module *mod, kernel_param *kparam, unsigned int num_params)
{
	bool params = false;
	for (unsigned int i = 0; i < num_params; i++) {
		if (!kparam[i].perm)
			continue;
		int err = add_sysfs_param(&mod->mkobj, &kparam[i], kparam[i].name);
		// No clean-up is needed, as add_sysfs_param() has already freed the whole set when it
		// fails.
		if (err)
			return err;
		params = true;
	}
	if (!params)
		return 0;
	// Created once, after the last parameter was added, because until then the records may still
	// move.
	int err = sysfs_create_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
	if (err)
		free_module_param_attrs(&mod->mkobj);
	return err;
}

void module_param_sysfs_remove(module *mod)
{
	if (!mod->mkobj.mp)
		return;
	// The files go before the records behind them are freed.
	sysfs_remove_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
	free_module_param_attrs(&mod->mkobj);
}

int param_sysfs_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", __FILE__, __LINE__);
		return -ENOMEM;
	}
	// The kset must exist by now: param_sysfs_builtin() looks up and creates its entries inside
	// it.
	module_sysfs_initialized = 1;
	param_sysfs_builtin();
	return 0;
}

} // extern "C"

subsys_initcall(param_sysfs_init);
