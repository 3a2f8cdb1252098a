#!/usr/bin/env python3
# Checks the links of README.md and docs/*.md: each relative link names a file that exists, each
# #anchor (on the same page or another) names a heading of that page, by GitHub's anchor rules;
# and no page shows an absolute path of someone's machine (examples give paths from the checkout).
# Usage: links_test.py SOURCE_DIR
import os
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
FENCE = re.compile(r'^\s*(```|~~~)')
INLINE_CODE = re.compile(r'(`+)[^`]*?\1')
# Home folders, a checkout's usual places and named temporary files: the machine they came from.
MACHINE_PATH = re.compile(r'(?<![\w.~$-])(/(?:work|home|root|Users|mnt|srv|var/tmp)/|/tmp/\w|[A-Za-z]:\\Users\\)')


def slug(heading):
    # GitHub's anchor: lower case, punctuation (backticks included) dropped except '-' and '_',
    # each space a '-'.
    text = heading.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def read_page(path):
    """The page's text with fenced and inline code blanked out (a link may run over two lines),
    its anchors, and every line as it stands."""
    prose, anchors, seen = [], set(), {}
    fenced = False
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            fenced = not fenced
        if fenced or FENCE.match(line):
            prose.append('')
            continue
        prose.append(line)
        m = re.match(r'^#{1,6}\s+(.*?)\s*#*\s*$', line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            anchors.add(base if n == 0 else '%s-%d' % (base, n))
    text = INLINE_CODE.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), '\n'.join(prose))
    return text, anchors, lines


def main(root):
    pages = [os.path.join(root, 'README.md')]
    docs = os.path.join(root, 'docs')
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    parsed = {os.path.realpath(p): read_page(p) for p in pages}
    faults, checked = [], 0
    for page in pages:
        prose, anchors, lines = parsed[os.path.realpath(page)]
        name = os.path.relpath(page, root)
        for number, line in enumerate(lines, 1):
            m = MACHINE_PATH.search(line)
            if m:
                faults.append('%s:%d: a path of someone\'s machine: %s' % (name, number, m.group(0)))
        for link in LINK.finditer(prose):
            target, number = link.group(1), prose.count('\n', 0, link.start()) + 1
            if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                continue  # http:, https:, mailto:: not this checkout's
            checked += 1
            file_part, _, anchor = target.partition('#')
            if file_part.startswith('/'):
                faults.append('%s:%d: %s: an absolute link, which no other checkout has' % (name, number, target))
                continue
            dest = os.path.realpath(os.path.join(os.path.dirname(page), file_part)) if file_part else os.path.realpath(page)
            if not os.path.exists(dest):
                faults.append('%s:%d: %s: no such file' % (name, number, target))
                continue
            if not anchor:
                continue
            if not dest.endswith('.md'):
                faults.append('%s:%d: %s: an anchor into a file that is no page' % (name, number, target))
                continue
            if dest not in parsed:
                parsed[dest] = read_page(dest)
            if anchor not in parsed[dest][1]:
                faults.append('%s:%d: %s: no heading "%s" on %s' % (name, number, target, anchor,
                                                                  os.path.relpath(dest, root)))
    for fault in faults:
        print(fault)
    print('%d pages, %d links checked, %d faults' % (len(pages), checked, len(faults)))
    if checked == 0:
        print('no links found: the pages were not read')
        return 1
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
