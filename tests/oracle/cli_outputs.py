"""Records, or compares with a record, what the built program gives on every corpus thesis.

Run with /usr/bin/python3 -I -S -X utf8 tests/oracle/cli_outputs.py PROGRAM CORPUS RECORD [--write] [--thesis NAME].

For each thesis of CORPUS/theses, in a fresh folder holding a copy of it and the run's relative paths only:
  check             quillmarr check <thesis>
  check_profile     quillmarr check <thesis> --profile profile.json
  fix               quillmarr fix <thesis> --out fixed.docx --no-refs
  fix_profile       quillmarr fix <thesis> --out fixed.docx --no-refs --profile profile.json
  fix_refs          quillmarr fix <thesis> --out fixed.docx (the reference copy fixed_refs.docx too, when written)
  annotate          quillmarr annotate <thesis> --out fixed.docx
where profile.json is what `quillmarr profile` makes of the template below. For each run the record holds the
status, the length and SHA-256 of standard output (the payload) and of standard error, the payload's metrics, and
for a fix every XML member of the written document in stored order with its length and SHA-256, then the
other members together. The comments' dates
(the time of the run) are replaced by a fixed one before hashing; nothing else is changed.

--write rewrites RECORD from this run (all theses); otherwise the lines of the named thesis (or of all) are
compared with RECORD byte for byte and the differing lines printed; the status is 1 when any differ.
Columns: thesis, run, key, value.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

TEMPLATE = 'templates/scu-undergrad-software-with-comments.docx'
PROFILE = 'profile.json'
FIXED = 'fixed.docx'
REFS = 'fixed_refs.docx'
COMMENT_DATE = re.compile(rb'(w:date=")\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ(")')
TIMEOUT = 600


def digest(data):
    return f'{len(data)} {hashlib.sha256(data).hexdigest()}'


def run(program, args, cwd):
    env = {'PATH': '/usr/bin:/bin', 'HOME': cwd, 'TMPDIR': cwd, 'TZ': 'UTC', 'LANG': 'C.UTF-8',
           'ASAN_OPTIONS': os.environ.get('ASAN_OPTIONS', ''), 'UBSAN_OPTIONS': os.environ.get('UBSAN_OPTIONS', ''),
           'LSAN_OPTIONS': os.environ.get('LSAN_OPTIONS', '')}
    p = subprocess.run([program] + args, cwd=cwd, env=env, capture_output=True, timeout=TIMEOUT)
    return p.returncode, p.stdout, p.stderr


def members(path):
    """The XML members one by one, then the others (pictures, embedded files) as one count and hash."""
    rows, others = [], []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            data = z.read(info)
            if info.filename.startswith('word/comments'):
                data = COMMENT_DATE.sub(rb'\g<1>2000-01-01T00:00:00Z\g<2>', data)
            if info.filename.endswith(('.xml', '.rels')):
                rows.append((info.filename, digest(data)))
            else:
                others.append(f'{info.filename} {digest(data)}\n'.encode())
    rows.append((f'others ({len(others)})', digest(b''.join(others))))
    return rows


def metrics(stdout):
    try:
        payload = json.loads(stdout)
    except ValueError:
        return 'unreadable'
    if 'metrics' in payload:
        m = payload['metrics']
    else:
        m = payload.get('recheck')
    return json.dumps(m, ensure_ascii=False, separators=(',', ':'))


def profile_lines(program, corpus, work):
    shutil.copyfile(os.path.join(corpus, TEMPLATE), os.path.join(work, 'template.docx'))
    status, out, err = run(program, ['profile', 'template.docx', '--out', PROFILE], work)
    lines = [('-', 'profile', 'status', str(status)), ('-', 'profile', 'stdout', digest(out)),
             ('-', 'profile', 'stderr', digest(err))]
    with open(os.path.join(work, PROFILE), 'rb') as f:
        lines.append(('-', 'profile', PROFILE, digest(f.read())))
    return lines


def thesis_lines(program, corpus, name):
    lines = []
    with tempfile.TemporaryDirectory(prefix='qm_cli_oracle_') as work:
        lines += profile_lines(program, corpus, work)
        shutil.copyfile(os.path.join(corpus, 'theses', name), os.path.join(work, name))
        runs = [('check', ['check', name]), ('check_profile', ['check', name, '--profile', PROFILE]),
                ('fix', ['fix', name, '--out', FIXED, '--no-refs']),
                ('fix_profile', ['fix', name, '--out', FIXED, '--no-refs', '--profile', PROFILE]),
                ('fix_refs', ['fix', name, '--out', FIXED]), ('annotate', ['annotate', name, '--out', FIXED])]
        for label, args in runs:
            fixed = os.path.join(work, FIXED)
            for old in (fixed, os.path.join(work, REFS)):
                if os.path.exists(old):
                    os.remove(old)
            status, out, err = run(program, args, work)
            lines += [(name, label, 'status', str(status)), (name, label, 'stdout', digest(out)),
                      (name, label, 'stderr', digest(err)), (name, label, 'metrics', metrics(out))]
            if label.startswith('fix') or label == 'annotate':
                lines += [(name, label, 'member ' + m, d) for m, d in members(fixed)]
            if label == 'fix_refs' and os.path.exists(os.path.join(work, REFS)):
                lines += [(name, label, 'refs member ' + m, d) for m, d in members(os.path.join(work, REFS))]
    return ['\t'.join(cells) + '\n' for cells in lines]


def main(argv):
    program, corpus, record = (os.path.abspath(a) for a in argv[1:4])
    write = '--write' in argv
    only = argv[argv.index('--thesis') + 1] if '--thesis' in argv else None
    names = sorted(n for n in os.listdir(os.path.join(corpus, 'theses')) if n.endswith('.docx'))
    if only:
        names = [only]
    got = []
    for name in names:
        got += thesis_lines(program, corpus, name)
    if write:
        # The template's lines come once, first.
        seen, out = set(), []
        for line in got:
            if line.startswith('-\t'):
                if line in seen:
                    continue
                seen.add(line)
            out.append(line)
        with open(record, 'w', encoding='utf-8', newline='\n') as f:
            f.writelines(out)
        return 0
    with open(record, encoding='utf-8', newline='\n') as f:
        want_all = f.readlines()
    want = [line for line in want_all if line.startswith('-\t') or line.split('\t', 1)[0] in names]
    got = [line for i, line in enumerate(got) if not line.startswith('-\t') or line not in got[:i]]
    if got == want:
        return 0
    got_set, want_set = set(got), set(want)
    for line in want:
        if line not in got_set:
            sys.stdout.write('- ' + line)
    for line in got:
        if line not in want_set:
            sys.stdout.write('+ ' + line)
    if got_set == want_set:
        sys.stdout.write('same lines in another order\n')
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
