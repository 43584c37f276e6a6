#!/usr/bin/env python3
"""Opens each device named for reading and prints its path and "opened" or
the error's name (EPERM where the control group's device rules refuse it)."""
import errno
import os
import sys

for path in sys.argv[1:]:
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY))
        print(path, "opened")
    except OSError as error:
        print(path, errno.errorcode.get(error.errno, str(error.errno)))
