#!/usr/bin/env python3
"""Consistency check of the tarnwell catalogue, standard library only.

Reads openapi.yaml and the area files it lists under x-areas, line by line
(the files keep to the layout described in README.md), and checks that
area files are named after what they hold (lower case, no
leading number, no generated file's name), that operation ids are unique
stems, that every $ref names a component defined
somewhere in the catalogue, and that no component is defined twice.

  python3 check.py [--expect N] [--list]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
STEM = re.compile(r'^[A-Z][A-Za-z0-9]*$')
AREA = re.compile(r'^[a-z][a-z0-9_]*\.yaml$')
# Generated files that an area's header would collide with.
RESERVED = {'common', 'client', 'types', 'operations', 'frame', 'codec_support', 'client_frame'}
REF = re.compile(r"\$ref:\s*'#/components/(\w+)/(\w+)'")


def area_files():
    files, inside = [], False
    with open(os.path.join(HERE, 'openapi.yaml')) as f:
        for line in f:
            if line.startswith('x-areas:'):
                inside = True
            elif inside and line.startswith('  - '):
                files.append(line[4:].strip())
            elif inside and line.strip() and not line.startswith(' '):
                inside = False
    return ['openapi.yaml'] + files


def scan(name, defs, refs, ops, errors):
    top = sub = None
    op = None
    with open(os.path.join(HERE, name)) as f:
        for no, line in enumerate(f, 1):
            where = f'{name}:{no}'
            if re.match(r'^\S', line) and not line.startswith('#'):
                top, sub = line.split(':')[0], None
            elif top == 'components' and re.match(r'^  \w+:\s*$', line):
                sub = line.strip()[:-1]
            elif top == 'components' and sub and (m := re.match(r'^    (\w+):\s*$', line)):
                key = (sub, m.group(1))
                if key in defs:
                    errors.append(f'{where}: {sub}/{m.group(1)} defined twice')
                defs[key] = where
            if m := re.match(r'^\s+operationId:\s*(\S+)\s*$', line):
                op = m.group(1)
                if not STEM.match(op):
                    errors.append(f'{where}: {op} is not a stem')
                if op in ops:
                    errors.append(f'{where}: {op} used twice')
                ops[op] = False
            if op and 'in: cookie' in line:
                if 'name: access_token' not in line:
                    errors.append(f'{where}: cookie other than access_token')
                ops[op] = True
            for m in REF.finditer(line):
                refs.append((m.group(1), m.group(2), where))


def main(argv):
    defs, refs, ops, errors = {}, [], {}, []
    for name in area_files()[1:]:
        if not AREA.match(name) or name[:-5] in RESERVED:
            errors.append(f'openapi.yaml: area file name {name} is not an area name')
    for name in area_files():
        scan(name, defs, refs, ops, errors)
    for sub, comp, where in refs:
        if (sub, comp) not in defs:
            errors.append(f'{where}: {sub}/{comp} is not defined')
    if '--expect' in argv:
        want = int(argv[argv.index('--expect') + 1])
        if len(ops) != want:
            errors.append(f'{len(ops)} operations, expected {want}')
    if '--list' in argv:
        print(', '.join(ops))
    cookie = sum(ops.values())
    print(f'{len(ops)} operations ({cookie} accept access_token), '
          f'{sum(1 for k in defs if k[0] == "schemas")} schemas')
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
