// File handles: how a file system turns one of its dentries into a handle that stays valid
// across the dentry's eviction, and finds the dentry again from it.
#pragma once

#include <quorv/types.h>

extern "C" {
struct dentry;
struct super_block;
struct fid;  // the words of a handle (libfs.h)

// A handle type no file system can decode: the encoder had too little room.
#define FILEID_INVALID 255

struct export_operations {
	// Writes the handle into fh (*max_len words of room; the length used comes back there);
	// the handle type, or FILEID_INVALID when it does not fit.
	int (*encode_fh)(dentry *de, u32 *fh, int *max_len, int connectable);
	// The dentry a handle names (referenced), or null / an error pointer when it is gone.
	dentry *(*fh_to_dentry)(super_block *sb, fid *fid, int fh_len, int fh_type);
	dentry *(*fh_to_parent)(super_block *sb, fid *fid, int fh_len, int fh_type);
	dentry *(*get_parent)(dentry *child);
};
}
