#!/usr/bin/env python3
"""run_fuzzer.py -- one libFuzzer run of a harness with its own limits, and a summary of its figures.

Usage:
  run_fuzzer.py --name NAME --seconds N --corpus DIR [--seeds DIR] [--fresh] [--artifacts DIR]
                [--log FILE] -- COMMAND...
  run_fuzzer.py --name NAME --replay DIR -- COMMAND...
  run_fuzzer.py --name fuzz_model --sample-refused DIR [--sample N] -- COMMAND...

COMMAND runs the harness (for the GL one: run_in_xvfb.py and the harness);
the harness's flags from HARNESS_FLAGS, the corpus folders or the files to
replay are added after it. The corpus folder is the one libFuzzer writes to:
--fresh empties it and copies the seeds in (the test runs); without it the
seeds are a second corpus that libFuzzer only reads (the long runs keep
growing their own). The seeds are corpus/NAME here unless --seeds names
another folder (make_seeds.py's generated ones). Crash files go to
--artifacts. With --log the output goes to the file only. The last line
printed is the summary; the status is the fuzzer's.

--sample-refused runs the model harness unchecked (ORMEL_FUZZ_MODEL=unchecked)
on each of at most N files of a corpus (a long run's), one process per file,
and counts by the check's reason the files it refuses that PLIB still loads
cleanly: the process ends normally, without a sanitizer finding, in time.
Run it under one X server: run_in_xvfb.py run_fuzzer.py ... -- fuzz_model.
"""
import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# What one input may cost: its length, its time (on a loaded 2-core machine)
# and the memory of the whole process (AddressSanitizer's quarantine
# included; the GL harness carries Mesa as well).
HARNESS_FLAGS = {
    "fuzz_config": ["-max_len=4096", "-timeout=10", "-rss_limit_mb=2048"],
    "fuzz_linecutter": ["-max_len=4096", "-timeout=10", "-rss_limit_mb=2048"],
    "fuzz_recording": ["-max_len=4096", "-timeout=10", "-rss_limit_mb=2048"],
    "fuzz_dispatch": ["-max_len=8192", "-timeout=30", "-rss_limit_mb=3072", "-detect_leaks=0"],
    "fuzz_model": ["-max_len=16384", "-timeout=30", "-rss_limit_mb=3072"],
}
# A texture decodes to 5.3 MiB at most with its mipmaps (libjpeg works in 16
# MiB): its limits are judged before any large allocation, so a single block
# over 64 MB is a finding (libpng asked for 757 MB for one chunk).
HARNESS_FLAGS.update({name: ["-max_len=65536", "-timeout=10", "-rss_limit_mb=2048", "-malloc_limit_mb=64"]
                      for name in ("fuzz_png", "fuzz_jpeg", "fuzz_sgi", "fuzz_tga", "fuzz_bmp")})

STATUS_LINE = re.compile(r"^#(\d+)\s+\S+\s+cov: (\d+) ft: (\d+) corp: (\d+)/")
STAT_LINE = re.compile(r"^stat::(\w+):\s+(\d+)")
CRASH_LINE = re.compile(r"Test unit written to (\S+)")
VERDICT_LINE = re.compile(r"^verdict: (.*)$", re.MULTILINE)
# One unchecked load may take this long before it counts as a hang.
SAMPLE_TIMEOUT = 30


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True, choices=sorted(HARNESS_FLAGS))
    parser.add_argument("--seconds", type=int)
    parser.add_argument("--corpus")
    parser.add_argument("--seeds")
    parser.add_argument("--fresh", action="store_true")
    parser.add_argument("--replay")
    parser.add_argument("--artifacts")
    parser.add_argument("--log")
    parser.add_argument("--sample-refused", metavar="DIR")
    parser.add_argument("--sample", type=int, default=1000)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if not args.command:
        parser.error("no harness command after --")
    if sum(map(bool, (args.replay, args.corpus, args.sample_refused))) != 1:
        parser.error("give one of --corpus, --replay and --sample-refused")
    if args.corpus and not args.seconds:
        parser.error("a fuzzing run needs --seconds")
    return args


def harness_flags(name):
    flags = list(HARNESS_FLAGS[name])
    dictionary = os.path.join(HERE, name + ".dict")
    if os.path.exists(dictionary):
        flags.append("-dict=" + dictionary)
    return flags


def fuzzing_command(args):
    seeds = os.path.abspath(args.seeds or os.path.join(HERE, "corpus", args.name))
    corpus = os.path.abspath(args.corpus)
    if args.fresh:
        shutil.rmtree(corpus, ignore_errors=True)
        shutil.copytree(seeds, corpus)
    os.makedirs(corpus, exist_ok=True)
    command = args.command + harness_flags(args.name)
    command += ["-max_total_time=%d" % args.seconds, "-print_final_stats=1"]
    if args.artifacts:
        artifacts = os.path.abspath(args.artifacts)
        os.makedirs(artifacts, exist_ok=True)
        command.append("-artifact_prefix=" + artifacts + "/")
    command.append(corpus)
    if not args.fresh:
        command.append(seeds)
    return command


def whole_input_flags(name):
    """The harness's flags less -max_len, which libFuzzer applies to the files it runs too."""
    return [flag for flag in harness_flags(name) if not flag.startswith("-max_len=")]


def replay_command(args):
    files = sorted(os.path.join(args.replay, f) for f in os.listdir(args.replay))
    return args.command + whole_input_flags(args.name) + [os.path.abspath(f) for f in files]


def run(command, log_path):
    started = time.monotonic()
    if log_path:
        with open(log_path, "w") as log:
            status = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
        with open(log_path, errors="replace") as log:
            output = log.read()
    else:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = []
        for raw in process.stdout:
            line = raw.decode(errors="replace")
            sys.stdout.write(line)
            lines.append(line)
        status = process.wait()
        output = "".join(lines)
    return status, output, time.monotonic() - started


def fuzzing_summary(name, status, output, seconds, corpus):
    figures = {}
    for line in output.splitlines():
        match = STATUS_LINE.match(line)
        if match:
            figures["cov"], figures["ft"] = match.group(2), match.group(3)
        match = STAT_LINE.match(line)
        if match:
            figures[match.group(1)] = match.group(2)
    crashes = CRASH_LINE.findall(output)
    files = [os.path.join(corpus, f) for f in os.listdir(corpus)]
    size = sum(os.path.getsize(f) for f in files if os.path.isfile(f))
    return ("%s: status %d, executions %s, exec/s %s, time %.0f s, cov %s, ft %s, peak rss %s MB, "
            "corpus %d files (%d bytes), crash %s" % (
                name, status, figures.get("number_of_executed_units", "?"),
                figures.get("average_exec_per_sec", "?"), seconds, figures.get("cov", "?"),
                figures.get("ft", "?"), figures.get("peak_rss_mb", "?"), len(files), size,
                " ".join(crashes) if crashes else "none"))


def sample_refused(args):
    """The corpus files the check refuses, by reason: how many, and how many PLIB loads cleanly."""
    files = sorted(os.path.join(args.sample_refused, f) for f in os.listdir(args.sample_refused))
    random.Random(0).shuffle(files)
    files = files[:args.sample]
    env = dict(os.environ, ORMEL_FUZZ_MODEL="unchecked")
    refused, clean, accepted = collections.Counter(), collections.Counter(), 0
    for path in files:
        try:
            result = subprocess.run(args.command + whole_input_flags(args.name) + [os.path.abspath(path)], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SAMPLE_TIMEOUT)
            output, status = result.stdout.decode(errors="replace"), result.returncode
        except subprocess.TimeoutExpired:
            output, status = "", None
        verdict = VERDICT_LINE.search(output)
        reason = verdict.group(1) if verdict else "(no verdict: the harness failed first)"
        if reason == "accepted":
            accepted += 1
            continue
        refused[reason] += 1
        if status == 0 and "ERROR: AddressSanitizer" not in output and "runtime error" not in output:
            clean[reason] += 1
    print("%s: sampled %d files, %d accepted, %d refused, %d of them loaded cleanly by PLIB" % (
        args.name, len(files), accepted, sum(refused.values()), sum(clean.values())))
    for reason, count in refused.most_common():
        print("  %5d refused, %5d clean: %s" % (count, clean[reason], reason))
    return 0


def main():
    args = parse_args()
    if args.sample_refused:
        return sample_refused(args)
    if args.replay:
        status, output, seconds = run(replay_command(args), args.log)
        replayed = output.count("\nExecuted ") + output.startswith("Executed ")
        print("%s: status %d, replayed %d files in %.0f s" % (args.name, status, replayed, seconds), flush=True)
        return status
    status, output, seconds = run(fuzzing_command(args), args.log)
    print(fuzzing_summary(args.name, status, output, seconds, os.path.abspath(args.corpus)), flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
