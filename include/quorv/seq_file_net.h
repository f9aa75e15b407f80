// Seq files of a network namespace's /proc/net: the private record starts with the namespace,
// referenced from open to release.
#pragma once

#include <quorv/seq_file.h>

struct inode;
struct file;
struct net;

extern "C" {
struct seq_net_private {
	net *net;
};

int seq_open_net(inode *inode, file *f, const seq_operations *ops, int size);
int single_open_net(inode *inode, file *f, int (*show)(seq_file *, void *));
int seq_release_net(inode *inode, file *f);
int single_release_net(inode *inode, file *f);
}

inline net *seq_file_net(seq_file *seq) { return ((seq_net_private *)seq->private_)->net; }
