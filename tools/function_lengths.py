#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Fails when a Python function or method has more than LIMIT lines (default
# 60), counted as clang-tidy counts the C++ code's: every line after the
# def line to the function's last, blank lines and comments included.
#   tools/function_lengths.py [--limit N] FILE...
import argparse
import ast
import sys


def long_functions(path, limit):
    """The (line, name, length) of every function in `path` over `limit`."""
    with open(path, encoding='utf-8') as source:
        tree = ast.parse(source.read(), path)
    found = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            length = node.end_lineno - node.lineno
            if length > limit:
                found.append((node.lineno, node.name, length))
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--limit', type=int, default=60)
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    status = 0
    for path in args.files:
        for line, name, length in long_functions(path, args.limit):
            print(f'{path}:{line}: {name} has {length} lines, more than {args.limit}')
            status = 1
    return status


if __name__ == '__main__':
    sys.exit(main())
