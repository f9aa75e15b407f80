// What the file-system core calls of services its tests keep out (page cache, write-back,
// mounts), with the record of what reached them.
#pragma once

struct super_block;
struct vfsmount;

// The instance last attached to a mount by get_sb_* (none at the start of a test).
super_block *host_last_attached_sb();
// How many times an inode was marked dirty since the start of the test.
int host_dirtied_inodes();
