// The image's exports: every symbol a module may link against, in one list. The image does not
// link when a name here has no definition with C linkage.
#include <quorv/export.h>

// What the loader checks first: the layout of the records a module carries.
EXPORT_SYMBOL(module_layout);

// Output, memory and strings.
EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(dump_stack);
EXPORT_SYMBOL(panic);
EXPORT_SYMBOL(sprintf);
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(simple_strtoul);
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(copy_from_user);
EXPORT_SYMBOL(copy_to_user);

// Parameters.
EXPORT_SYMBOL(param_set_int);
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_set_uint);
EXPORT_SYMBOL(param_get_uint);
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);
EXPORT_SYMBOL(param_set_bool);
EXPORT_SYMBOL(param_get_bool);
EXPORT_SYMBOL(param_array_set);
EXPORT_SYMBOL(param_array_get);

// Modules.
EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);
EXPORT_SYMBOL(__module_get);
EXPORT_SYMBOL(register_module_notifier);
EXPORT_SYMBOL(unregister_module_notifier);
EXPORT_SYMBOL(__symbol_get);
EXPORT_SYMBOL(__symbol_put);
EXPORT_SYMBOL(__request_module);

// Power management.
EXPORT_SYMBOL(pm_qos_requirement);

// In-kernel file watches.
EXPORT_SYMBOL(inotify_init);
EXPORT_SYMBOL(inotify_destroy);
EXPORT_SYMBOL(inotify_init_watch);
EXPORT_SYMBOL(get_inotify_watch);
EXPORT_SYMBOL(put_inotify_watch);
EXPORT_SYMBOL(inotify_add_watch);
EXPORT_SYMBOL(inotify_clone_watch);
EXPORT_SYMBOL(inotify_find_watch);
EXPORT_SYMBOL(inotify_find_update_watch);
EXPORT_SYMBOL(inotify_rm_wd);
EXPORT_SYMBOL(inotify_rm_watch);
EXPORT_SYMBOL(inotify_remove_watch_locked);
EXPORT_SYMBOL(inotify_evict_watch);
EXPORT_SYMBOL(pin_inotify_watch);
EXPORT_SYMBOL(unpin_inotify_watch);
EXPORT_SYMBOL(inotify_inode_queue_event);
EXPORT_SYMBOL(inotify_dentry_parent_queue_event);
EXPORT_SYMBOL(inotify_get_cookie);
EXPORT_SYMBOL(inotify_inode_is_dead);
EXPORT_SYMBOL(inotify_unmount_inodes);
EXPORT_SYMBOL(inotify_d_instantiate);
EXPORT_SYMBOL(inotify_d_move);

// The unused class has one entry.
EXPORT_UNUSED_SYMBOL(simple_prepare_write);
