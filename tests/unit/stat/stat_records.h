// The stat calls as the tests make them: the kernel's records share their names with the C
// library's, which every test file sees, so the calls go through one file that sees only the
// kernel's and hands the record back as bytes.
#pragma once

enum class stat_call { stat, lstat, fstat, newstat, newlstat, newfstat, stat64, lstat64, fstat64, fstatat64 };

// fd is the descriptor of the f* calls and the directory of fstatat64; flag is fstatat64's.
long host_stat_call(stat_call which, const char *name, void *buf, int fd = 0, int flag = 0);
