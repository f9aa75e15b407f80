// What the TCP suites read from the kernel: /proc/net/netstat's TcpExt counters by name, and
// how many lines of the kernel log hold a text.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/klog.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

inline std::map<std::string, long> tcp_ext()
{
	std::ifstream f("/proc/net/netstat");
	std::string names, values;
	std::map<std::string, long> out;
	while (std::getline(f, names) && std::getline(f, values)) {
		if (names.compare(0, 7, "TcpExt:"))
			continue;
		std::istringstream n(names.substr(7)), v(values.substr(7));
		std::string name;
		long value;
		while (n >> name && v >> value)
			out[name] = value;
	}
	return out;
}

inline int log_lines_with(const std::string &text)
{
	std::vector<char> buf(1 << 20);
	int n = klogctl(3, buf.data(), (int)buf.size());  // read the whole ring
	EXPECT_GE(n, 0) << strerror(errno);
	std::istringstream in(std::string(buf.data(), n > 0 ? (size_t)n : 0));
	std::string line;
	int count = 0;
	while (std::getline(in, line))
		count += line.find(text) != std::string::npos;
	return count;
}
