// Deferred I/O as the framebuffer core's open and fsync reach it.
#pragma once

struct fb_info;
struct file;
struct inode;
struct vm_area_struct;

// While a framebuffer has deferred I/O, its mappings are served by it.
extern "C" {
int fb_deferred_io_mmap(fb_info *info, vm_area_struct *vma);
void fb_deferred_io_open(fb_info *info, inode *inode, file *file);
int fb_deferred_io_fsync(file *file, int datasync);
}
