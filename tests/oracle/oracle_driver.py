#!/usr/bin/env python3
"""Runs one oracle test of pomeridge against independent Debian tools.

    oracle_driver.py hfs     --pomeridge BIN IMAGE [--setting NAME=VALUE ...]
    oracle_driver.py hfsplus --pomeridge BIN IMAGE
    oracle_driver.py info    --pomeridge BIN --fixtures DIR
    oracle_driver.py errors  --pomeridge BIN --fixtures DIR --sample IMAGE
    oracle_driver.py windows-names --pomeridge BIN [--registry SAMPLE.reg]

IMAGE may be xz-compressed; it is unpacked into a temporary folder and never changed.
Exit status: 0 passed, 1 faults found (all of them are printed), 77 skipped because an oracle
tool is missing.
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import SKIP_EXIT, Faults, Pomeridge, PomeridgeError, Skip, require_tools  # noqa: E402
from common import temporary_directory  # noqa: E402
from common import test_environment, unpack_image, write_registry  # noqa: E402


def run_hfs(args, work, env, faults):
    require_tools("hmount", "hls", "hcopy", "humount", "xz")
    from oracle_hfs import check_hfs_image
    image = unpack_image(args.image, work, "pomeridge.img")
    registry = None
    if args.setting:
        registry = write_registry(os.path.join(work, "settings.reg"), dict(s.split("=", 1) for s in args.setting))
    entries, files = check_hfs_image(Pomeridge(args.pomeridge, env, registry), image, work, env, faults)
    return f"{entries} entries, {files} files compared"


def run_hfsplus(args, work, env, faults):
    require_tools("7zz", "fls", "xz")
    from oracle_hfsplus import check_hfsplus_image
    image = unpack_image(args.image, work, "pomeridge.img")
    entries = check_hfsplus_image(Pomeridge(args.pomeridge, env), image, work, env, faults)
    return f"{entries} entries compared"


def run_info(args, work, env, faults):
    require_tools("hmount", "humount", "fsstat", "xz")
    from oracle_info import CASES, check_info
    check_info(args.pomeridge, args.fixtures, work, env, faults)
    return f"{len(CASES)} cases"


def run_errors(args, work, env, faults):
    require_tools("xz")
    if not os.path.exists(args.sample):
        raise Skip(f"{args.sample} was not made (make_samples.sh needs hfsutils)")
    from oracle_cli_errors import check_cli_errors
    sample = unpack_image(args.sample, work, "sample.img")
    return check_cli_errors(args.pomeridge, args.fixtures, sample, work, env, faults)


def run_windows_names(args, work, env, faults):
    require_tools("hformat", "hmount", "hmkdir", "hcopy", "hattrib", "hls", "humount")
    from oracle_windows_names import check_extension_mapping, check_windows_names
    names = check_windows_names(args.pomeridge, work, env, faults)
    mapping = check_extension_mapping(args.pomeridge, args.registry, work, env, faults) if args.registry else ""
    return f"{names}; {mapping}" if mapping else names


SUITES = {"hfs": run_hfs, "hfsplus": run_hfsplus, "info": run_info, "errors": run_errors,
          "windows-names": run_windows_names}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=sorted(SUITES))
    parser.add_argument("--pomeridge", required=True)
    parser.add_argument("--fixtures")
    parser.add_argument("--sample")
    parser.add_argument("--setting", action="append", default=[], help="registry value NAME=VALUE")
    parser.add_argument("--registry", help="a machine registry file for the command")
    parser.add_argument("image", nargs="?")
    args = parser.parse_intermixed_args()
    needs = {"hfs": ["image"], "hfsplus": ["image"], "info": ["fixtures"], "errors": ["fixtures", "sample"],
             "windows-names": []}
    for name in needs[args.suite]:
        if getattr(args, name) is None:
            parser.error(f"{args.suite} needs {name}")
    if not os.access(args.pomeridge, os.X_OK):
        parser.error(f"{args.pomeridge}: not an executable")

    label = f"{args.suite} {os.path.basename(args.image or args.fixtures or '')}".strip()
    faults = Faults()
    started = time.monotonic()
    try:
        with temporary_directory() as work:
            env = test_environment(work)
            try:
                summary = SUITES[args.suite](args, work, env, faults)
            except PomeridgeError as e:  # a command the whole comparison needs failed
                faults.add(str(e))
    except Skip as e:
        print(f"SKIPPED {label}: {e}")
        return SKIP_EXIT
    seconds = time.monotonic() - started
    if faults:
        print(f"FAILED {label}: {len(faults.messages)} fault(s) ({seconds:.1f} s)")
        for message in faults.messages:
            print("  " + message)
        return 1
    print(f"passed {label}: {summary} ({seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
