"""What hfsutils (hmount, hls, hcopy) shows of an HFS volume.

hfsutils keeps its current volume in $HOME/.hcwd and rewrites that file on every command, and
hmount/humount rewrite the volume's master directory block: each HfsutilsVolume works on its own
copy of the image, under its own home directory. Reading commands (hls, hcopy from the volume)
open the image read-only, so several may run at once as long as each has its own .hcwd.
"""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass

# hls -a -l -i -N: "%7lu " ID, then for a folder "d%c %9u item%c               DATE NAME" and
# for a file "%c%c %4s/%4s %9lu %9lu DATE NAME" (F instead of f for a locked file, i for the
# Finder invisible flag); DATE is ctime's "Mmm dd hh:mm" or "Mmm dd  yyyy" (12 characters).
_LINE = re.compile(rb"^ *(\d+) (?:(d)([i ]) +(\d+) items? +|([fF])([i ]) (.{4})/(.{4}) +(\d+) +(\d+) )"
                   rb"([A-Z][a-z]{2} [ \d]\d (?:[ \d]\d:\d\d| \d{4})) (.*)$", re.S)


@dataclass
class HlsEntry:
    raw_name: bytes
    cnid: int
    is_folder: bool
    invisible: bool
    locked: bool = False
    valence: int = 0
    type_field: bytes = b""  # as hls prints it: '%4s' of the type up to its first NUL
    creator_field: bytes = b""
    rsrc_size: int = 0
    data_size: int = 0
    date_text: str = ""


def parse_hls_line(line: bytes) -> HlsEntry:
    m = _LINE.match(line)
    if not m:
        raise ValueError(f"unexpected hls line {line!r}")
    cnid, date, name = int(m.group(1)), m.group(11).decode(), m.group(12)
    if m.group(2):
        return HlsEntry(name, cnid, True, m.group(3) == b"i", valence=int(m.group(4)), date_text=date)
    return HlsEntry(name, cnid, False, m.group(6) == b"i", locked=m.group(5) == b"F",
                    type_field=m.group(7), creator_field=m.group(8), rsrc_size=int(m.group(9)),
                    data_size=int(m.group(10)), date_text=date)


def hls_code_field(code: bytes) -> bytes:
    """How hls prints a type or creator: printf '%4s' of the C string (cut at the first NUL)."""
    return code.split(b"\0", 1)[0].rjust(4)


def hfs_path(names) -> bytes:
    """An hfsutils path relative to the root folder from a list of Mac Roman names."""
    return b":" + b":".join(names)


class HfsutilsVolume:
    def __init__(self, image: str, work: str, env: dict, workers: int):
        """Copies `image` into `work` and mounts the copy once per worker (one home each)."""
        self.image = os.path.join(work, "hfsutils.img")
        shutil.copyfile(image, self.image)
        self.homes = []
        for i in range(workers):
            home = os.path.join(work, f"hfsutils-home-{i}")
            os.makedirs(home)
            worker_env = dict(env, HOME=home)
            if i == 0:
                self._run(worker_env, ["hmount", self.image])
            else:
                shutil.copyfile(os.path.join(self.homes[0]["HOME"], ".hcwd"), os.path.join(home, ".hcwd"))
            self.homes.append(worker_env)

    @staticmethod
    def _run(env, args, stdout=subprocess.PIPE) -> subprocess.CompletedProcess:
        result = subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, env=env, timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"{args[0]} {args[1:]!r} failed: {result.stderr.decode(errors='replace').strip()}")
        return result

    def list_folder(self, names, worker=0) -> list:
        out = self._run(self.homes[worker], ["hls", "-a", "-l", "-i", "-N", hfs_path(names)]).stdout
        return [parse_hls_line(line) for line in out.split(b"\n") if line]

    def copy_raw(self, names, worker=0) -> bytes:
        return self._run(self.homes[worker], ["hcopy", "-r", hfs_path(names), "-"]).stdout

    def copy_macbinary(self, names, worker=0) -> bytes:
        return self._run(self.homes[worker], ["hcopy", "-m", hfs_path(names), "-"]).stdout

    def unmount(self):
        subprocess.run(["humount"], capture_output=True, env=self.homes[0], timeout=60)
