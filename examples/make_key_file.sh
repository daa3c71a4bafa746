#!/usr/bin/env bash
# The key-file tool that is installed as tarnwick-key-file, run from the clone (same arguments):
#   make_key_file.sh [--private] KEY tim|dtim OUT.txt [algorithm] [hash]
exec "$(dirname "$0")/../tool/tarnwick-key-file" "$@"
