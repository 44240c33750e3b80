"""What the fault sweeps (fault_sweep.py and the one-shot sweep,
one_shot.py) share: the archiver swept, the environment of its runs,
fixed file times, deterministic inputs, a folder on another file system,
and archives made by the archiver."""

import os
import shutil
import subprocess
import tempfile

# The archiver swept (fault_sweep.py --zip).
ZIP = None

# Fixed file times: 2020-01-01 00:00:00 UTC.
T0 = 1577836800

ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
# In a sanitizer build, a crash signal sent while the sanitizer checks for
# leaks at exit (after the run has put the default dispositions back)
# would meet the sanitizer's own report of a deadly signal, which waits
# for a lock the leak check holds, for ever.  The sweep leaves those
# signals their default action outside a run; leaks are still checked.
ENV["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""),
                                             "handle_segv=0", "handle_sigbus=0"]))


def text(count):
    """Deterministic text that deflate shrinks."""
    out = b"".join(b"line %d of the sweep's text\n" % i for i in range(count // 20 + 1))
    return out[:count]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (T0, T0))


def other_file_system_folder(near):
    """A new folder on another file system than near's (under /dev/shm),
    or None."""
    try:
        if os.stat("/dev/shm").st_dev == os.stat(near).st_dev:
            return None
        return tempfile.mkdtemp(prefix="sweep-elsewhere-", dir="/dev/shm")
    except OSError:
        return None


def top_files(folder):
    """The files directly in folder, by name, with their bytes."""
    files = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def make_archive(inputs, names, options=()):
    """An archive of the named inputs, made by the archiver."""
    folder = tempfile.mkdtemp(prefix="sweep-make-")
    try:
        for name in names:
            os.utime(os.path.join(inputs, name), (T0, T0))
        result = subprocess.run([ZIP, "-q", "-j"] + list(options) + ["made.zip"] +
                                [os.path.join(inputs, n) for n in names], cwd=folder,
                                capture_output=True, env=ENV, timeout=60)
        assert result.returncode == 0, result.stdout
        return top_files(folder)
    finally:
        shutil.rmtree(folder)
