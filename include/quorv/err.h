// Error values carried in pointers: the top 4095 addresses stand for -errno.
#pragma once

#include <quorv/compiler.h>

#define MAX_ERRNO 4095
#define IS_ERR_VALUE(x) unlikely((unsigned long)(x) >= (unsigned long)-MAX_ERRNO)

// ERR_PTR converts to whatever pointer type the caller returns.
struct err_ptr_value {
	long error;
	template <typename T>
	constexpr operator T *() const { return (T *)error; }
};
inline constexpr err_ptr_value ERR_PTR(long error) { return {error}; }
inline long PTR_ERR(const void *ptr) { return (long)ptr; }
inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR(ptr); }
inline err_ptr_value ERR_CAST(const void *ptr) { return {(long)ptr}; }
