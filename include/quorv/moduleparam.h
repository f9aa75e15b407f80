// Typed parameters set from command lines, and the macros that lay their records into
// the "__param" section (the image's built-in table, or a module's own).
#pragma once

#include <quorv/compiler.h>
#include <quorv/kernel.h>
#include <quorv/types.h>
#include <stddef.h>
#include <type_traits>

// The variable behind a bool parameter is one byte, not an int.
#define KPARAM_BOOL_BYTE 2

// The longest string a charp parameter takes.
#define KPARAM_CHARP_MAX 1024

extern "C" {
struct kernel_param;

typedef int (*param_set_fn)(const char *val, kernel_param *kp);
typedef int (*param_get_fn)(char *buffer, kernel_param *kp);

struct kparam_string {
	unsigned int maxlen;  // buffer size, terminator included
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int *num;  // where the count of stored elements goes; may be null
	param_set_fn set;
	param_get_fn get;
	unsigned int elemsize;
	void *elem;
};

struct kernel_param {
	const char *name;
	u16 perm;
	u16 flags;
	param_set_fn set;
	param_get_fn get;
	union {
		void *arg;
		kparam_string *str;
		kparam_array *arr;
	};
};
static_assert(sizeof(kernel_param) == 20);
static_assert(offsetof(kernel_param, perm) == 4 && offsetof(kernel_param, flags) == 6);
static_assert(offsetof(kernel_param, set) == 8 && offsetof(kernel_param, get) == 12 &&
	      offsetof(kernel_param, arg) == 16);

// The built-in table, collected by the linker script.
extern kernel_param __start___param[];
extern kernel_param __stop___param[];

int parse_args(const char *name, char *args, kernel_param *params, unsigned num,
	       int (*unknown)(char *param, char *val));

int param_set_byte(const char *val, kernel_param *kp);
int param_get_byte(char *buffer, kernel_param *kp);
int param_set_short(const char *val, kernel_param *kp);
int param_get_short(char *buffer, kernel_param *kp);
int param_set_ushort(const char *val, kernel_param *kp);
int param_get_ushort(char *buffer, kernel_param *kp);
int param_set_int(const char *val, kernel_param *kp);
int param_get_int(char *buffer, kernel_param *kp);
int param_set_uint(const char *val, kernel_param *kp);
int param_get_uint(char *buffer, kernel_param *kp);
int param_set_long(const char *val, kernel_param *kp);
int param_get_long(char *buffer, kernel_param *kp);
int param_set_ulong(const char *val, kernel_param *kp);
int param_get_ulong(char *buffer, kernel_param *kp);
int param_set_charp(const char *val, kernel_param *kp);
int param_get_charp(char *buffer, kernel_param *kp);
int param_set_bool(const char *val, kernel_param *kp);
int param_get_bool(char *buffer, kernel_param *kp);
int param_set_invbool(const char *val, kernel_param *kp);
int param_get_invbool(char *buffer, kernel_param *kp);
// The array setter splits its value in place at the commas.
int param_array_set(const char *val, kernel_param *kp);
int param_array_get(char *buffer, kernel_param *kp);
int param_set_copystring(const char *val, kernel_param *kp);
int param_get_string(char *buffer, kernel_param *kp);

// The "parameters" directory of a module under /sys/module.
struct module;
int module_param_sysfs_setup(module *mod, kernel_param *kparam, unsigned int num_params);
void module_param_sysfs_remove(module *mod);
// Makes /sys/module and the directories of the built-in parameters.
int param_sysfs_init(void);
}

// Built-in code names its parameters "<prefix>.<name>": a file sets the prefix with
//   #undef MODULE_PARAM_PREFIX
//   #define MODULE_PARAM_PREFIX "printk."
// before its first parameter. Inside a module, and for "kernel" parameters, it is empty.
#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

// The C++ type behind each parameter type name.
#define __param_type_byte unsigned char
#define __param_type_short short
#define __param_type_ushort unsigned short
#define __param_type_int int
#define __param_type_uint unsigned int
#define __param_type_long long
#define __param_type_ulong unsigned long
#define __param_type_charp char *

template <typename T, typename Want>
inline constexpr bool __param_type_ok = std::is_same_v<std::remove_cv_t<T>, Want>;

// A bool may sit in a bool (one byte) or an int; an invbool always in one byte.
#define __param_check_bool(name, T) \
	static_assert(__param_type_ok<T, bool> || __param_type_ok<T, int>, \
		      "parameter " #name ": bool needs a bool or int variable")
#define __param_check_invbool(name, T) \
	static_assert(__param_type_ok<T, bool>, "parameter " #name ": invbool needs a bool variable")
#define __param_check_simple(name, T, type) \
	static_assert(__param_type_ok<T, __param_type_##type>, \
		      "parameter " #name ": variable is not of type " #type)
#define __param_check_byte(name, T) __param_check_simple(name, T, byte)
#define __param_check_short(name, T) __param_check_simple(name, T, short)
#define __param_check_ushort(name, T) __param_check_simple(name, T, ushort)
#define __param_check_int(name, T) __param_check_simple(name, T, int)
#define __param_check_uint(name, T) __param_check_simple(name, T, uint)
#define __param_check_long(name, T) __param_check_simple(name, T, long)
#define __param_check_ulong(name, T) __param_check_simple(name, T, ulong)
#define __param_check_charp(name, T) __param_check_simple(name, T, charp)

// Flags of a parameter's record: the bool bit for a one-byte bool variable.
#define __param_flags_for(type, v) __param_flags_##type(v)
#define __param_flags_bool(v) (sizeof(v) == 1 ? KPARAM_BOOL_BYTE : 0)
#define __param_flags_invbool(v) KPARAM_BOOL_BYTE
#define __param_flags_byte(v) 0
#define __param_flags_short(v) 0
#define __param_flags_ushort(v) 0
#define __param_flags_int(v) 0
#define __param_flags_uint(v) 0
#define __param_flags_long(v) 0
#define __param_flags_ulong(v) 0
#define __param_flags_charp(v) 0

#define __module_param_call(prefix, name, setfn, getfn, argp, perm, flg) \
	static const char __param_str_##name[] = prefix #name; \
	static kernel_param __param_##name __used __section("__param") \
		__aligned(sizeof(void *)) = { \
			__param_str_##name, (u16)(perm), (u16)(flg), setfn, getfn, \
			{ (void *)(argp) } }

// A parameter with its own setter and getter; arg is passed as kp->arg.
#define module_param_call(name, setfn, getfn, arg, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, setfn, getfn, arg, perm, 0)

// A typed parameter "name" stored in the variable value.
#define module_param_named(name, value, type, perm) \
	__param_check_##type(name, __typeof__(value)); \
	__module_param_call(MODULE_PARAM_PREFIX, name, param_set_##type, param_get_##type, \
			    &(value), perm, __param_flags_for(type, value))

#define module_param(name, type, perm) module_param_named(name, name, type, perm)

// A parameter of built-in code named without any prefix.
#define core_param(name, var, type, perm) \
	__param_check_##type(name, __typeof__(var)); \
	__module_param_call("", name, param_set_##type, param_get_##type, &(var), perm, \
			    __param_flags_for(type, var))

// A string copied into the char array string of len bytes.
#define module_param_string(name, string, len, perm) \
	static kparam_string __param_string_##name = { len, string }; \
	__module_param_call(MODULE_PARAM_PREFIX, name, param_set_copystring, param_get_string, \
			    &__param_string_##name, perm, 0)

// Comma-separated values into array; the count of stored elements goes to *nump (may be null).
#define module_param_array_named(name, array, type, nump, perm) \
	__param_check_##type(name, __typeof__((array)[0])); \
	static kparam_array __param_arr_##name = { ARRAY_SIZE(array), nump, param_set_##type, \
						   param_get_##type, sizeof((array)[0]), array }; \
	__module_param_call(MODULE_PARAM_PREFIX, name, param_array_set, param_array_get, \
			    &__param_arr_##name, perm, __param_flags_for(type, (array)[0]))

#define module_param_array(name, type, nump, perm) \
	module_param_array_named(name, name, type, nump, perm)
