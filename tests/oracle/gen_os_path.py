# Writes os_path.tsv: for each path, os.path.splitext (root, ext), basename,
# dirname and normpath as Python 3.11 computes them. Run: python3 gen_os_path.py > os_path.tsv
import posixpath

PATHS = [
    '', '.', '..', '/', '//', '///', '////a', '//a//b', '/a/b/', 'a/b/', 'a/b//', 'a//b/../c/',
    'a/b.c.docx', 'out/.docx', '..doc', 'a..doc', 'file.', '.bashrc', '...', '....x', 'a/.b.c',
    'a/..b', 'a.b/c', 'a.b/c.', 'a.b/.c', 'report.docx', '/tmp/report.final.docx', './x.docx',
    '../x.docx', '../../a/../b', 'a/./b/./c', '/..', '/../a', 'a/..', 'a/../..', '../..', 'x/../../y',
    '/a/b/../../..', '论文/初稿.docx', '论文.', '.论文', 'dir.d/', 'dir.d/name', 'a b/c d.e f',
    '/a//b///c', 'a/b/c/', 'name.tar.gz', '.hidden.ext', 'trailing.dot./', '.a.', '. /x',
]

for p in PATHS:
    root, ext = posixpath.splitext(p)
    print('\t'.join([p, root, ext, posixpath.basename(p), posixpath.dirname(p), posixpath.normpath(p)]))
