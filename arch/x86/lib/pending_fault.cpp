// Temporary stand-in until the user-copy routines land: nothing is copied.
#include <quorv/uaccess.h>

extern "C" unsigned long __copy_from_user_ll_nozero(void *, const void __user *, unsigned long n) { return n; }
