"""Shared pieces of the oracle tests: running pomeridge, unpacking images, collecting faults."""

import datetime
import json
import os
import shutil
import subprocess
import tempfile
import unicodedata

SKIP_EXIT = 77  # CTest's SKIP_RETURN_CODE for these tests
MAC_EPOCH = datetime.datetime(1904, 1, 1, tzinfo=datetime.timezone.utc)


class Skip(Exception):
    """An oracle tool is missing: the test cannot run here."""


def require_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        raise Skip("oracle tool(s) not installed: " + ", ".join(missing)
                   + " (Debian packages hfsutils, 7zip, sleuthkit, xz-utils)")


_apple_checker_noted = False


def apple_checker():
    """Apple's fsck_hfs: $POMERIDGE_FSCK_HFS, else fsck_hfs on PATH; None when it is not installed."""
    given = os.environ.get("POMERIDGE_FSCK_HFS")
    if given:
        return given if os.access(given, os.X_OK) else None
    return shutil.which("fsck_hfs")


def apple_findings(image):
    """What Apple's checker finds wrong with the bare volume `image`: the set of its problem lines
    (empty when it accepts the volume); None when the checker is not installed."""
    global _apple_checker_noted
    checker = apple_checker()
    if checker is None:
        if not _apple_checker_noted:
            print("  note: Apple's checker fsck_hfs was not found (set POMERIDGE_FSCK_HFS): its checks are skipped")
            _apple_checker_noted = True
        return None
    result = subprocess.run([checker, "-fn", image], capture_output=True, timeout=600)
    if result.returncode == 0:
        return set()
    lines = (result.stdout + result.stderr).decode(errors="replace").splitlines()
    problems = {line.strip() for line in lines if line.startswith("   ") and "volume name is" not in line
                and "Executing fsck_hfs" not in line}
    return problems or {f"exit status {result.returncode}"}


def check_with_apple(faults, image, stage, baseline=None):
    """Apple's checker must accept the bare volume `image` (`fsck_hfs -fn`, exit 0). With a
    `baseline` (apple_findings before our change, on a volume another tool wrote), only findings
    that are new count. Where the checker is not installed the check is skipped, with one note."""
    findings = apple_findings(image)
    if findings is None:
        return
    new = findings - (baseline or set())
    if new:
        faults.add(f"fsck_hfs refuses the volume ({stage}): {sorted(new)!r}")


def range_apple_findings(image, offset, length):
    """apple_findings of the volume at `offset` of `image` (the checker reads bare volumes only: the
    range is copied out first)."""
    if apple_checker() is None:
        return apple_findings(image)  # notes that it is missing
    cut = image + ".volume"
    with open(image, "rb") as source, open(cut, "wb") as target:
        source.seek(offset)
        target.write(source.read(length))
    try:
        return apple_findings(cut)
    finally:
        os.unlink(cut)


def check_range_with_apple(faults, image, offset, length, stage, baseline=None):
    """check_with_apple for the volume at `offset` of `image`."""
    findings = range_apple_findings(image, offset, length)
    if findings is None:
        return
    new = findings - (baseline or set())
    if new:
        faults.add(f"fsck_hfs refuses the volume ({stage}): {sorted(new)!r}")


class Faults:
    """Collects every mismatch of a run, so one run reports all of them."""

    def __init__(self, context=""):
        self.messages = []
        self.context = context

    def add(self, message):
        self.messages.append(f"{self.context}: {message}" if self.context else message)

    def equal(self, what, expected, got):
        if expected != got:
            self.add(f"{what}: expected {expected!r}, got {got!r}")
            return False
        return True

    def __bool__(self):
        return bool(self.messages)


def mac_roman_text(raw: bytes) -> str:
    """Mac Roman bytes as Unicode in composed form (pomeridge's type, creator and names).

    Python's mac_roman codec predates Apple's change of 0xDB to the euro sign."""
    text = "".join("\u20ac" if b == 0xDB else bytes([b]).decode("mac_roman") for b in raw)
    return unicodedata.normalize("NFC", text)


def mac_roman_name(raw: bytes) -> str:
    """A Mac Roman name as pomeridge shows it: composed, a '/' in the name shown as ':'."""
    return mac_roman_text(raw).replace("/", ":")


def mac_date_iso(seconds: int) -> str:
    """Seconds since 1904 as pomeridge's ISO 8601 UTC text (TZ=UTC for HFS local dates)."""
    if seconds == 0:
        return ""
    return (MAC_EPOCH + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%SZ")


# A time zone five hours behind UTC without daylight saving time (POSIX form, needs no tzdata).
# Under it an HFS date, which is local time, stands for the UTC time five hours later.
WEST_ZONE = "XST5"
WEST_ZONE_HOURS = 5


def shifted_iso(iso: str, hours: int) -> str:
    """An ISO 8601 UTC text moved by `hours`; "" (no date) stays ""."""
    if not iso:
        return ""
    when = datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%SZ") + datetime.timedelta(hours=hours)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def compare_dates_in_west_zone(faults: "Faults", utc_entries: list, west_entries: list, hours: int, key="path"):
    """Entries listed under TZ=UTC and under WEST_ZONE: dates must differ by exactly `hours`."""
    west = {e.get(key): e for e in west_entries}
    for entry in utc_entries:
        other = west.get(entry.get(key))
        if other is None:
            faults.add(f"{entry.get(key)!r}: listed under TZ=UTC but not under TZ={WEST_ZONE}")
            continue
        for field in ("created", "modified"):
            faults.equal(f"{entry.get(key)!r}: {field} under TZ={WEST_ZONE}",
                         shifted_iso(entry.get(field, ""), hours), other.get(field))


def test_environment(home: str) -> dict:
    """Environment for every tool the tests run: UTC, a private home and machine directory."""
    env = dict(os.environ)
    env.update(TZ="UTC", HOME=home, POMERIDGE_MACHINE_DIR=os.path.join(home, "machine"), LC_ALL="C.UTF-8")
    env.pop("POMERIDGE_REGISTRY", None)
    return env


def unpack_image(source: str, directory: str, name: str) -> str:
    """Copies an image (xz-compressed or not) to directory/name; the original is never touched."""
    target = os.path.join(directory, name)
    if source.endswith(".xz"):
        with open(target, "wb") as out:
            subprocess.run(["xz", "-dc", source], stdout=out, check=True)
    else:
        shutil.copyfile(source, target)
    return target


def write_registry(path: str, values: dict) -> str:
    """A registry file with `values` (name -> value text such as 'dword:00000000') in the settings key."""
    lines = ["Windows Registry Editor Version 5.00", "",
             "[HKEY_LOCAL_MACHINE\\Software\\Kestrova Inc.\\Pomeridge]"]
    lines += [f'"{name}"={value}' for name, value in values.items()]
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    return path


class Pomeridge:
    def __init__(self, binary: str, env: dict, registry: str = None):
        self.binary = binary
        self.env = env
        self.registry = registry

    def in_time_zone(self, zone: str) -> "Pomeridge":
        return Pomeridge(self.binary, dict(self.env, TZ=zone), self.registry)

    def run(self, args, check=True) -> subprocess.CompletedProcess:
        command = [self.binary] + list(args)
        if self.registry and args and args[0] in ("ls", "cat", "info"):
            command[2:2] = ["--registry", self.registry]
        result = subprocess.run(command, capture_output=True, env=self.env, timeout=60)
        if check and result.returncode != 0:
            raise PomeridgeError(command, result)
        return result

    def ls(self, image: str, path: str = "") -> list:
        args = ["ls", "-R", "--json", "--mac", image] + ([path] if path else [])
        result = self.run(args)
        try:
            return json.loads(result.stdout.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise PomeridgeError(args, result, f"output is not JSON in UTF-8: {e}")

    def cat(self, image: str, path: str, rsrc: bool = False) -> bytes:
        return self.run(["cat"] + (["--rsrc"] if rsrc else []) + ["--mac", image, path]).stdout

    def info(self, image: str) -> dict:
        result = self.run(["info", "--json", image])
        return json.loads(result.stdout.decode("utf-8"))


class PomeridgeError(Exception):
    def __init__(self, command, result, why=None):
        status = result.returncode
        how = f"killed by signal {-status}" if status < 0 else f"exit status {status}"
        stderr = result.stderr.decode(errors="replace").strip()
        super().__init__(f"{' '.join(map(str, command))}: " + (why or f"{how}, stderr: {stderr}"))


def temporary_directory():
    return tempfile.TemporaryDirectory(prefix="pomeridge-oracle-")
