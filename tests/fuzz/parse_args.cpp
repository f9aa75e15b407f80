// Arbitrary command lines through the parameter parser with one parameter of every type:
// nothing may be read or written outside the line and the parameters' own storage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "slab_host.h"

#include <quorv/errno.h>
#include <quorv/moduleparam.h>
#include <quorv/slab.h>

namespace {

unsigned char byte_v;
short short_v;
unsigned short ushort_v;
int int_v;
unsigned int uint_v;
long long_v;
unsigned long ulong_v;
char *charp_v;
bool bool_v;
int intbool_v;
bool invbool_v;
char string_buf[8];
kparam_string string_v = {sizeof(string_buf), string_buf};
int ints[3];
unsigned int ints_n;
char *names[2];
bool flags[4];

// The line being parsed; charp values outside it were allocated and are ours to free.
const char *line_begin, *line_end;
void drop_copy(char *p)
{
	if (p && (p < line_begin || p >= line_end))
		kfree(p);
}

// charp setters that free the copy they replace, so repeated words do not leak.
int set_charp(const char *val, kernel_param *kp)
{
	char *old = *(char **)kp->arg;
	int ret = param_set_charp(val, kp);
	if (ret == 0)
		drop_copy(old);
	return ret;
}

kparam_array ints_v = {3, &ints_n, param_set_int, param_get_int, sizeof(int), ints};
kparam_array names_v = {2, nullptr, set_charp, param_get_charp, sizeof(char *), names};
kparam_array flags_v = {4, nullptr, param_set_bool, param_get_bool, sizeof(bool), flags};

kernel_param table[] = {
	{"b", 0, 0, param_set_byte, param_get_byte, {&byte_v}},
	{"s", 0, 0, param_set_short, param_get_short, {&short_v}},
	{"us", 0, 0, param_set_ushort, param_get_ushort, {&ushort_v}},
	{"i", 0, 0, param_set_int, param_get_int, {&int_v}},
	{"ui", 0, 0, param_set_uint, param_get_uint, {&uint_v}},
	{"l", 0, 0, param_set_long, param_get_long, {&long_v}},
	{"ul", 0, 0, param_set_ulong, param_get_ulong, {&ulong_v}},
	{"cp", 0, 0, set_charp, param_get_charp, {&charp_v}},
	{"bo", 0, KPARAM_BOOL_BYTE, param_set_bool, param_get_bool, {&bool_v}},
	{"b_i", 0, 0, param_set_bool, param_get_bool, {&intbool_v}},
	{"ib", 0, KPARAM_BOOL_BYTE, param_set_invbool, param_get_invbool, {&invbool_v}},
	{"str", 0, 0, param_set_copystring, param_get_string, {&string_v}},
	{"arr", 0, 0, param_array_set, param_array_get, {&ints_v}},
	{"names", 0, 0, param_array_set, param_array_get, {&names_v}},
	{"flags", 0, KPARAM_BOOL_BYTE, param_array_set, param_array_get, {&flags_v}},
	{"ro", 0, 0, nullptr, param_get_int, {&int_v}},
};

// Unknown words: accepted, or refused with one of the errors that end the parse.
int unknown_word(char *param, char *val)
{
	switch (param[0]) {
	case 'x':
		return -ENOSPC;
	case 'y':
		return -EINVAL;
	case 'z':
		return -ENOENT;
	default:
		return 0;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks the unknown-word handler and whether the allocator is up.
	uint8_t mode = data[0];
	std::vector<char> line(data + 1, data + size);
	line.push_back('\0');
	line_begin = line.data();
	line_end = line.data() + line.size();

	host_set_slab_available(mode & 2);
	host_log_clear();
	parse_args("fuzz", line.data(), table, sizeof(table) / sizeof(table[0]),
		   (mode & 1) ? unknown_word : nullptr);

	static char page[4096];
	for (kernel_param &kp : table)
		kp.get(page, &kp);

	drop_copy(charp_v);
	charp_v = nullptr;
	for (char *&n : names) {
		drop_copy(n);
		n = nullptr;
	}
	return 0;
}
