// The hibernation image itself, a placeholder until its copy, its stream and its swap writer and
// reader exist: no image can be made (-ENOSYS), so nothing is written and no image is ever found
// to resume.
#include <quorv/errno.h>

#include "snapshot.h"

extern "C" {
int hibernate_preallocate_memory(void) { return -ENOSYS; }
void swsusp_free(void) {}
int restore_highmem(void) { return 0; }
int swsusp_arch_suspend(void) { return -ENOSYS; }
int swsusp_arch_resume(void) { return -ENOSYS; }
int swsusp_write(unsigned int) { return -ENOSYS; }
int swsusp_check(void) { return -ENOSYS; }
int swsusp_read(unsigned int *) { return -ENOSYS; }
void swsusp_close(unsigned int) {}
int snapshot_read_next(snapshot_handle *, size_t) { return 0; }
int snapshot_write_next(snapshot_handle *, size_t) { return -ENOSYS; }
void snapshot_write_finalize(snapshot_handle *) {}
int snapshot_image_loaded(snapshot_handle *) { return 0; }
unsigned long snapshot_get_image_size(void) { return 0; }
}
