// Command-line words to typed parameters: the word splitter, the table lookup and the
// setters and getters of every parameter type.
#include <quorv/moduleparam.h>

#include <asm/irqflags.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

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
		args[equals] = '\0';
		*val = args + equals + 1;
		// i > equals here, so args[i - 1] is inside the word.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
		if (quoted && args[i - 1] == '"')
			args[i - 1] = '\0';
	}

	char *next = args + i;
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
	size_t i;
	for (i = 0; word[i]; i++) {
		if (dash_to_underscore(word[i]) != name[i])
			return false;
	}
	return name[i] == '\0';
}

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

int parse_args(const char *name, char *args, kernel_param *params, unsigned num,
	       int (*unknown)(char *param, char *val))
{
	args = skip_blanks(args);
	while (*args) {
		char *param, *val;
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
int param_get_int(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%i", *(int *)kp->arg);
}

int param_set_uint(const char *val, kernel_param *kp)
{
	return parse_unsigned(val, (unsigned int *)kp->arg);
}
int param_get_uint(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%u", *(unsigned int *)kp->arg);
}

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
int param_get_charp(char *buffer, kernel_param *kp)
{
	return sprintf(buffer, "%s", *(char **)kp->arg);
}

int param_set_bool(const char *val, kernel_param *kp)
{
	bool v;
	int ret = parse_bool(val, &v);
	if (ret)
		return ret;
	if (kp->flags & KPARAM_BOOL_BYTE)
		*(bool *)kp->arg = v;
	else
		*(int *)kp->arg = v;
	return 0;
}
int param_get_bool(char *buffer, kernel_param *kp)
{
	bool v = (kp->flags & KPARAM_BOOL_BYTE) ? *(bool *)kp->arg : *(int *)kp->arg != 0;
	return sprintf(buffer, "%c", v ? 'Y' : 'N');
}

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
	unsigned int *count = arr->num ? arr->num : &local_count;

	if (!val) {
		printk(KERN_ERR "%s: expects arguments\n", kp->name);
		return -EINVAL;
	}

	kernel_param elem_kp = *kp;
	char *elem = (char *)arr->elem;
	char *p = (char *)val;  // split in place: a charp element keeps pointing into it
	*count = 0;
	for (;;) {
		if (*count == arr->max) {
			printk(KERN_ERR "%s: can only take %i arguments\n", kp->name, arr->max);
			return -EINVAL;
		}
		size_t len = strcspn(p, ",");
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

int param_array_get(char *buffer, kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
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
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

int param_set_copystring(const char *val, kernel_param *kp)
{
	const kparam_string *kps = kp->str;

	if (!val) {
		printk(KERN_ERR "%s: missing param set value\n", kp->name);
		return -EINVAL;
	}
	size_t len = strlen(val);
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
