#!/bin/echo_args one-arg
the kernel never reads this line
