// A function for kprobetest to probe by name from outside: once this module leaves, the
// probe on it is gone but stays registered.
#include <quorv/init.h>
#include <quorv/module.h>

extern "C" int kpt_target_fn(int x);
asm(".text\n"
    ".globl kpt_target_fn\n"
    ".type kpt_target_fn, @function\n"
    "kpt_target_fn:\n"
    "	movl 4(%esp), %eax\n"
    "	addl $1, %eax\n"
    "	ret\n"
    ".size kpt_target_fn, . - kpt_target_fn\n");

namespace {
int __init target_init(void) { return 0; }
void __exit target_exit(void) {}
}  // namespace

module_init(target_init);
module_exit(target_exit);
MODULE_LICENSE("GPL");
