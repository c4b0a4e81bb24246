#!/usr/bin/env python3
"""The sweep of bench/simulator-accuracy.sh: the advice of `vexalo-cli analyse` at its default
settings, measured end to end on simulated three-frame sessions (every pass counts, the first
included) and on frames without a mask pattern. Run it through that script (`sweep` mode); the
usage and the environment variables are described there.

The results folder holds
  frames/ID/img000N.fits, frames/ID.truth.jsonl, frames/ID.done
                      the simulated sessions, reused by any later run on the same folder (ID
                      names every simulator option that matters; .done holds the command that
                      made them, and a different command simulates them again)
  factors.json        pixels of true error per wave of defocus, per mask and layout
  runs/STAMP/         one analysis run: json/ (the raw analyse output), readings.csv, report.txt
  readings.csv, report.txt
                      copies of the latest run's
"""

import concurrent.futures as futures
import csv
import datetime
import json
import math
import os
import shutil
import subprocess
import sys
import threading
import time
import zlib


def env_list(name, default):
    value = os.environ.get(name)
    return (value if value is not None else default).split()


def env_flag(name):
    return os.environ.get(name, "0") not in ("", "0")


CLI = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/src/cli/vexalo-cli")
QUICK = env_flag("QUICK")
JOBS = int(os.environ.get("JOBS") or os.cpu_count() or 1)
TESTDATA = os.environ.get("VEXALO_TESTDATA", "../shared/testdata")
ANALYSE_ARGS = os.environ.get("ANALYSE_ARGS", "").split()
COUNT = int(os.environ.get("SESSION_FRAMES", "3"))
NEAR_SEEDS = int(os.environ.get("NEAR_SEEDS", "3" if QUICK else "10"))
NEAR_FRAMES = 5
NEAR_SIZE = os.environ.get("NEAR_SIZE", "1280x960")
NEAR_REF_SINGLE = float(os.environ.get("NEAR_REF_SINGLE", "0.17"))
NEAR_REF_STACK = float(os.environ.get("NEAR_REF_STACK", "0.10"))
NEAR_MARGIN = 0.15  # the sampling noise of an rms over a few dozen draws


def rotations_standard():
    ends = [-89, -88, 88, 89, 90]
    middle = [-82.5 + 7.5 * k for k in range(23)]
    return sorted(set(ends + middle))


def rotations_plus():
    ends = [0, 1, 2, 3, 57, 58, 59, 60]
    middle = [7.5 * k for k in range(1, 8)]
    return sorted(set(ends + middle))


def fmt_number(x):
    return format(float(x), "g")


if QUICK:
    DEFAULT_ROT = {"standard": "-89 -45 0 37.5 88 90", "plus": "0 2 30 58 60"}
    DEFAULT_SIZES = "640x480 1280x960 3000x2000"
    DEFAULT_TRUTHS = "-10 -1 4 15"
else:
    DEFAULT_ROT = {"standard": " ".join(fmt_number(r) for r in rotations_standard()),
                   "plus": " ".join(fmt_number(r) for r in rotations_plus())}
    DEFAULT_SIZES = "640x480 800x600 1280x960 3000x2000 6000x4000"
    DEFAULT_TRUTHS = "-15 -10 -4 -1 1 4 10 15"

MASKS = env_list("MASKS", "standard plus")
LAYOUTS = env_list("LAYOUTS", "split")
EXPOSURES = env_list("EXPOSURES", "default bright")
ROTATIONS = {"standard": [float(r) for r in env_list("ROTATIONS_STANDARD", DEFAULT_ROT["standard"])],
             "plus": [float(r) for r in env_list("ROTATIONS_PLUS", DEFAULT_ROT["plus"])]}
SIZES = env_list("SIZES", DEFAULT_SIZES)
TRUTHS = [float(t) for t in env_list("TRUTHS", DEFAULT_TRUTHS)]
PERIOD = {"standard": 180.0, "plus": 60.0}

CSV_FIELDS = [
    "section", "category", "case", "mask", "analysed_as", "layout", "exposure", "rotation", "size",
    "seed", "truth", "pass", "file", "focus_error", "fit_error", "fit_confidence", "confidence",
    "refusal", "mask_rotation", "session_rotation", "twin", "rotation_offset", "misaligned",
    "expected", "estimate",
    "advice_error", "refused", "confidence_field", "refusal_field", "aligned", "annulus_radius",
    "annulus_width", "stack_count", "sector_errors", "fit_sector_errors", "advice", "note"]

print_lock = threading.Lock()


def say(*args):
    with print_lock:
        print(*args, flush=True)


def wait_for_program():
    """Waits until the program file has stood unchanged for two seconds (a build may be
    relinking it)."""
    deadline = time.time() + 600
    while time.time() < deadline:
        try:
            if time.time() - os.stat(CLI).st_mtime >= 2 and os.access(CLI, os.X_OK):
                return
        except OSError:
            pass
        time.sleep(0.2)


def run(cmd, stdout=None, stderr=None, timeout=1800):
    """Runs a command. When the program could not start or died of a signal (the build was
    replacing it), waits for the file to settle and tries again."""
    rc = -1
    for attempt in range(4):
        try:
            if hasattr(stdout, "seek"):
                stdout.seek(0)
                stdout.truncate()
            rc = subprocess.run(cmd, stdout=stdout, stderr=stderr, timeout=timeout).returncode
        except OSError:
            rc = 127
        except subprocess.TimeoutExpired:
            return -9
        if 0 <= rc < 126:
            return rc
        wait_for_program()
    return rc


# ---------------------------------------------------------------------------------------------
# Simulated sessions

def layout_options(mask, layout):
    return ["--plus-layout", layout] if mask == "plus" else []


def exposure_options(exposure):
    if exposure == "default":
        return []
    if exposure == "bright":
        return ["--bright"]
    return ["--flux", exposure]


def stable_seed(text):
    return zlib.crc32(text.encode()) % 1000000 + 1


class Session:
    """A simulated series of frames in the results folder."""

    def __init__(self, root, ident, mask, layout, exposure_opts, rotation, size, defocus, count,
                 extra=()):
        self.ident = ident
        self.mask, self.layout = mask, layout
        self.rotation, self.size, self.count = rotation, size, count
        self.seed = stable_seed(ident)
        self.folder = os.path.join(root, "frames", ident)
        self.truth_file = self.folder + ".truth.jsonl"
        self.done_file = self.folder + ".done"
        width, height = size.split("x")
        self.cmd = ([CLI, "simulate", "--mask", mask] + layout_options(mask, layout)
                    + ["--rotation", fmt_number(rotation)] + list(exposure_opts) + list(extra)
                    + ["--defocus", repr(float(defocus)), "--count", str(count),
                       "--width", width, "--height", height, "--seed", str(self.seed),
                       "--threads", "1", "--quiet", "--out", self.folder,
                       "--truth", self.truth_file])
        self.signature = " ".join(self.cmd[1:])

    def cost(self):
        width, height = self.size.split("x")
        return int(width) * int(height) * self.count + 3e6 * self.count  # rendering + writing

    def files(self):
        return [os.path.join(self.folder, "img%04d.fits" % (i + 1)) for i in range(self.count)]

    def ready(self):
        try:
            with open(self.done_file) as f:
                if f.read().strip() != self.signature:
                    return False
        except OSError:
            return False
        return all(os.path.exists(p) for p in self.files())

    def make(self):
        """Simulates the session unless the folder already holds it; True when it was made."""
        if self.ready():
            return False
        shutil.rmtree(self.folder, ignore_errors=True)
        for path in (self.truth_file, self.done_file):
            if os.path.exists(path):
                os.remove(path)
        rc = run(self.cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if rc != 0:
            raise RuntimeError("simulate failed (exit %d): %s" % (rc, " ".join(self.cmd)))
        with open(self.done_file, "w") as f:
            f.write(self.signature + "\n")
        return True

    def truths(self):
        values = []
        with open(self.truth_file) as f:
            for line in f:
                if line.strip():
                    values.append(json.loads(line)["focus_error"])
        return values


def waves_factor(root, mask, layout):
    """Pixels of true error per wave of defocus: the truth of one frame at one wave."""
    path = os.path.join(root, "factors.json")
    key = mask if mask != "plus" else "plus-" + layout
    factors = {}
    if os.path.exists(path):
        with open(path) as f:
            factors = json.load(f)
    if key in factors:
        return factors[key]
    probe = Session(root, "probe-" + key, mask, layout, [], 0, "640x480", 1.0, 1)
    probe.make()
    factors[key] = probe.truths()[0]
    with open(path, "w") as f:
        json.dump(factors, f, indent=1)
    return factors[key]


# ---------------------------------------------------------------------------------------------
# Analysis

def value(obj, key):
    v = obj.get(key)
    return "" if v is None else v


MISALIGNED = 5.0  # degrees, modulo the period: a session whose rotation is off by more


def rotation_offset(mask, rotation, session_rotation):
    """The session's rotation less the true one, modulo the mask's period (None when unknown)."""
    if session_rotation in ("", None) or mask not in PERIOD:
        return None
    period = PERIOD[mask]
    return (float(session_rotation) - float(rotation) + period / 2) % period - period / 2


def twin_of(mask, rotation, session_rotation):
    """True when the session's rotation is the mask's twin of the true one (opposite signs)."""
    if session_rotation in ("", None) or mask not in PERIOD:
        return False
    return abs(float(session_rotation) - float(rotation)) > PERIOD[mask] / 2


def analyse(run_dir, tag, files, mask, extra=()):
    """One analyse call over FILES (one session); the JSON objects per file, in order."""
    out = os.path.join(run_dir, "json", tag + ".jsonl")
    err = os.path.join(run_dir, "json", tag + ".err")
    cmd = [CLI, "analyse", "--json", "--mask", mask] + list(extra) + ANALYSE_ARGS + list(files)
    with open(out, "w") as fo, open(err, "w") as fe:
        rc = run(cmd, stdout=fo, stderr=fe)
    objects = []
    with open(out) as f:
        for line in f:
            line = line.strip()
            if line:
                try:
                    objects.append(json.loads(line))
                except ValueError:
                    pass
    by_file = {}
    for obj in objects:
        by_file.setdefault(obj.get("file"), obj)
    result = []
    for i, path in enumerate(files):
        obj = by_file.get(path)
        if obj is None and len(objects) == len(files):
            obj = objects[i]
        result.append(obj if obj is not None else {"_note": "no output (exit %d)" % rc})
    return result


def readings(objects, section, category, case, mask, analysed_as, layout, exposure, rotation,
             size, seed, truths):
    """CSV rows of one session's passes. The session's rotation is the one its alignment found:
    the first pass's, or a later one's when the first found no star to align on."""
    aligned = [o for o in objects if o.get("aligned") is True]
    session = aligned[0] if aligned else (objects[0] if objects else {})
    session_rotation = session.get("mask_rotation")
    own = analysed_as == mask and truths is not None
    twin = own and twin_of(mask, rotation, session_rotation)
    offset = rotation_offset(mask, rotation, session_rotation) if own else None
    rows = []
    for i, obj in enumerate(objects):
        truth = truths[i] if truths is not None and i < len(truths) else ""
        estimate = obj.get("estimate") or "zones"
        advice_error = obj.get("fit_error") if estimate == "fit" else obj.get("focus_error")
        advice = obj.get("advice") or ""
        refused = advice_error is None or "No focus analysis" in advice
        expected = "" if truth == "" else (-truth if twin else truth)
        sectors = obj.get("sector_errors")
        fit_sectors = obj.get("fit_sector_errors")
        rows.append({
            "section": section, "category": category, "case": case, "mask": mask,
            "analysed_as": analysed_as, "layout": layout, "exposure": exposure,
            "rotation": fmt_number(rotation) if rotation != "" else "", "size": size,
            "seed": seed, "truth": truth, "pass": i + 1,
            "file": obj.get("file") or "", "focus_error": value(obj, "focus_error"),
            "fit_error": value(obj, "fit_error"), "fit_confidence": value(obj, "fit_confidence"),
            "confidence": value(obj, "confidence"), "refusal": value(obj, "refusal"),
            "mask_rotation": value(obj, "mask_rotation"),
            "session_rotation": "" if session_rotation is None else session_rotation,
            "twin": int(twin), "rotation_offset": "" if offset is None else offset,
            "misaligned": int(offset is not None and abs(offset) > MISALIGNED),
            "expected": expected, "estimate": estimate,
            "advice_error": "" if advice_error is None else advice_error,
            "refused": int(refused), "confidence_field": int("confidence" in obj),
            "refusal_field": int("refusal" in obj), "aligned": value(obj, "aligned"),
            "annulus_radius": value(obj, "annulus_radius"),
            "annulus_width": value(obj, "annulus_width"),
            "stack_count": value(obj, "stack_count"),
            "sector_errors": ";".join("%.4f" % s for s in sectors) if sectors else "",
            "fit_sector_errors": ";".join("%.4f" % s for s in fit_sectors) if fit_sectors else "",
            "advice": advice.strip(), "note": obj.get("_note", "")})
    return rows


# ---------------------------------------------------------------------------------------------
# The plan

def other_mask(mask):
    return "standard" if mask == "plus" else "plus"


def plan(root):
    """Tasks, each a function returning CSV rows, with its simulation cost for the ordering."""
    tasks = []
    layouts_of = {"standard": ["-"], "plus": LAYOUTS}
    for mask in MASKS:
        for layout in layouts_of[mask]:
            factor = waves_factor(root, mask, layout)
            for e_index, exposure in enumerate(EXPOSURES):
                for r_index, rotation in enumerate(ROTATIONS[mask]):
                    for t_index, target in enumerate(TRUTHS):
                        size = SIZES[(r_index + t_index + 2 * e_index) % len(SIZES)]
                        ident = "%s%s-%s-r%s-%s-t%+g" % (
                            mask, "" if mask != "plus" else "-" + layout, exposure,
                            fmt_number(rotation), size, target)
                        session = Session(root, ident, mask, layout, exposure_options(exposure),
                                          rotation, size, target / factor, COUNT)
                        tasks.append((session, sweep_task(session, exposure)))
    # Frames without a mask pattern, simulated: a very faint star, a blank sky, a blank sky with
    # hot pixels; a few sizes and rotations each.
    kinds = [("faint star (flux 3e4)", "faint", ["--flux", "3e4"]),
             ("blank sky (flux 0)", "blank", ["--flux", "0"]),
             ("blank sky, 20 hot pixels", "hot", ["--flux", "0", "--hot-pixels", "20"])]
    n_kind = 2 if QUICK else 4
    for mask in MASKS:
        layout = LAYOUTS[0] if mask == "plus" else "-"
        for label, short, opts in kinds:
            for k in range(n_kind):
                size = SIZES[k % len(SIZES)]
                rotation = ROTATIONS[mask][(3 * k) % len(ROTATIONS[mask])]
                ident = "nopattern-%s-%s-r%s-%s-k%d" % (mask, short, fmt_number(rotation), size, k)
                session = Session(root, ident, mask, layout, [], rotation, size, 0.0, COUNT,
                                  extra=opts)
                tasks.append((session, simple_task(session, "nopattern", "sim: " + label, mask,
                                                   short, None)))
    # Near focus: the standard mask, default exposure, rotation 0; each frame alone, and the
    # frames of a session stacked five at a time.
    if "standard" in MASKS and NEAR_SEEDS > 0:
        factor = waves_factor(root, "standard", "-")
        for target in (-2.0, 0.0, 2.0):
            for k in range(NEAR_SEEDS):
                ident = "near-standard-r0-%s-t%+g-k%d" % (NEAR_SIZE, target, k)
                session = Session(root, ident, "standard", "-", [], 0, NEAR_SIZE,
                                  target / factor, NEAR_FRAMES)
                tasks.append((session, near_task(session)))
    # Real frames.
    real = [("real: no mask pattern", "standard", "fits/m13.fits"),
            ("real: no mask pattern", "plus", "fits/m13.fits"),
            ("real: no mask pattern", "standard", "raw/colorchart.dng"),
            ("real: no mask pattern", "plus", "raw/colorchart.dng"),
            ("real: no mask pattern", "standard", "fits/stars.fits"),
            ("real: no mask pattern", "plus", "fits/stars.fits"),
            ("real: 3-spike photo as plus", "plus", "jpeg/mask3_photo.jpg"),
            ("real: 3-spike photo as plus", "plus", "fits/mask3_crop.fits")]
    for category, mask, rel in real:
        tasks.append((None, real_task("nopattern", category, mask, rel)))
    for rel in ("jpeg/mask9_misaligned.jpg", "jpeg/mask9_defocused.jpg"):
        tasks.append((None, real_task("photo9", "real: 9-spike photo", "plus", rel)))
    return tasks


def sweep_task(session, exposure):
    def task(run_dir):
        made = session.make()
        truths = session.truths()
        objs = analyse(run_dir, session.ident, session.files(), session.mask)
        rows = readings(objs, "sweep", "sweep", session.ident, session.mask, session.mask,
                        session.layout, exposure, session.rotation, session.size, session.seed,
                        truths)
        wrong = other_mask(session.mask)
        objs = analyse(run_dir, session.ident + ".as-" + wrong, session.files(), wrong)
        rows += readings(objs, "nopattern", "sim: %s frames as %s" % (session.mask, wrong),
                         session.ident, session.mask, wrong, session.layout, exposure,
                         session.rotation, session.size, session.seed, None)
        return made, rows
    return task


def simple_task(session, section, category, mask, exposure, truths):
    def task(run_dir):
        made = session.make()
        objs = analyse(run_dir, session.ident, session.files(), mask)
        return made, readings(objs, section, category, session.ident, session.mask, mask,
                              session.layout, exposure, session.rotation, session.size,
                              session.seed, truths)
    return task


def near_task(session):
    def task(run_dir):
        made = session.make()
        truths = session.truths()
        rows = []
        for i, path in enumerate(session.files()):
            objs = analyse(run_dir, "%s.f%d" % (session.ident, i + 1), [path], "standard")
            rows += readings(objs, "near_single", "near: single frame", session.ident,
                             "standard", "standard", "-", "default", 0, session.size,
                             session.seed, [truths[i]])
            rows[-1]["pass"] = i + 1  # the frame's index in the session (each analysed alone)
        objs = analyse(run_dir, session.ident + ".stack5", session.files(), "standard",
                       ["--stack", str(NEAR_FRAMES)])
        rows += readings(objs, "near_stack", "near: --stack 5", session.ident, "standard",
                         "standard", "-", "default", 0, session.size, session.seed, truths)
        return made, rows
    return task


def real_task(section, category, mask, rel):
    def task(run_dir):
        path = os.path.join(TESTDATA, rel)
        if not os.path.exists(path):
            return False, []
        tag = "real-%s-%s" % (mask, rel.replace("/", "_"))
        objs = analyse(run_dir, tag, [path], mask)
        return False, readings(objs, section, category, rel, "-", mask, "-", "-", "", "", "",
                               None)
    return task


# ---------------------------------------------------------------------------------------------
# Tables

def num(x):
    return None if x in ("", None) else float(x)


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else float("nan")


def pct(a, b):
    return 100.0 * a / b if b else float("nan")


def tolerance_advice(truth):
    return 0.5 + 0.10 * abs(truth)


def tolerance_fit(truth):
    return 0.3 + 0.03 * abs(truth)


def sign(x):
    return (x > 0) - (x < 0)


class Reading:
    def __init__(self, row):
        self.row = row
        self.truth = num(row["truth"])
        self.expected = num(row["expected"])
        self.advice = num(row["advice_error"])
        self.fit = num(row["fit_error"])
        self.refused = row["refused"] == "1"
        self.confidence = num(row["confidence"])
        self.fit_confidence = num(row["fit_confidence"])
        self.has_confidence = row["confidence_field"] == "1"

    def measured(self):
        return not self.refused and self.advice is not None

    def wrong_direction(self):
        return self.measured() and sign(self.advice) != sign(self.expected)

    def fit_wrong(self):
        return self.fit is not None and sign(self.fit) != sign(self.expected)

    def advice_ok(self):
        return self.measured() and abs(self.advice - self.expected) <= tolerance_advice(self.truth)

    def fit_ok(self):
        return self.fit is not None and abs(self.fit - self.expected) <= tolerance_fit(self.truth)


def describe(r, value):
    row = r.row
    return ("%-52s pass %s  truth %+6.2f expect %+6.2f  read %s  conf %s  rot %s->%s%s" % (
        row["case"], row["pass"], r.truth, r.expected,
        "%+7.2f" % value if value is not None else "   none",
        row["confidence"] and "%.2f" % float(row["confidence"]) or "-",
        row["rotation"], row["session_rotation"] if row["session_rotation"] != "" else "-",
        " (twin)" if row["twin"] == "1" else ""))


def cell(form, x):
    return "-" if x is None else form % x


def pairs(readings):
    """'f->found xN' for the sessions given, by true rotation."""
    counts = {}
    for r in readings:
        key = (float(r.row["rotation"]), r.row["session_rotation"])
        counts[key] = counts.get(key, 0) + 1
    return ", ".join("%s->%s%s" % (fmt_number(f), found, " x%d" % n if n > 1 else "")
                     for (f, found), n in sorted(counts.items(), key=lambda kv: (kv[0][0], kv[0][1])))


def group_table(title, readings, key):
    """KEY gives a reading's group as (sort key, label)."""
    groups = {}
    for r in readings:
        groups.setdefault(key(r), []).append(r)
    lines = [title,
             "  %-30s %5s %5s %7s %6s %7s %7s %7s | %7s %7s %7s %5s" % (
                 "group", "n", "sess", "refused", "wrong", "rms", "worst", "in-tol",
                 "fit rms", "worst", "in-tol", "twin")]
    for k in sorted(groups):
        g = groups[k]
        measured = [r for r in g if r.measured()]
        d = [r.advice - r.expected for r in measured]
        fd = [r.fit - r.expected for r in g if r.fit is not None]
        sessions = {r.row["case"] for r in g}
        twins = {r.row["case"] for r in g if r.row["twin"] == "1"}
        lines.append("  %-30s %5d %5d %7d %6d %7s %7s %6.1f%% | %7s %7s %6.1f%% %5d" % (
            k[1], len(g), len(sessions), sum(r.refused for r in g),
            sum(r.wrong_direction() for r in g), cell("%.3f", rms(d) if d else None),
            cell("%+.2f", max(d, key=abs) if d else None),
            pct(sum(r.advice_ok() for r in g), len(g)), cell("%.3f", rms(fd) if fd else None),
            cell("%+.2f", max(fd, key=abs) if fd else None),
            pct(sum(r.fit_ok() for r in g), len(g)), len(twins)))
    return lines


def mask_name(r):
    return r.row["mask"] + ("/" + r.row["layout"] if r.row["mask"] == "plus" else "")


def rotation_bucket(r):
    """15-degree buckets, with the ends of the period on their own."""
    name, f = mask_name(r), float(r.row["rotation"])
    if r.row["mask"] == "plus":
        if f <= 3:
            return ((name, -1), "%s f 0..3 (end)" % name)
        if f >= 57:
            return ((name, 99), "%s f 57..60 (end)" % name)
        lo = 15 * math.floor(f / 15)
        return ((name, lo), "%s f %g..%g" % (name, max(lo, 3), min(lo + 15, 57)))
    if abs(f) >= 85:
        return ((name, 999), "%s |f| 85..90 (end)" % name)
    lo = 15 * math.floor(f / 15)
    return ((name, lo), "%s f %+g..%+g" % (name, max(lo, -85), min(lo + 15, 85)))


def size_key(r):
    w, h = r.row["size"].split("x")
    return ((mask_name(r), int(w) * int(h)), "%s %s" % (mask_name(r), r.row["size"]))


def tabulate(csv_path, header_lines=()):
    with open(csv_path) as f:
        rows = list(csv.DictReader(f))
    out = list(header_lines)
    sweep = [Reading(r) for r in rows if r["section"] == "sweep"]

    out.append("Sweep: %d readings in %d sessions (every pass of every session, first passes "
               "included); errors in px against the truth on the side the session holds" % (
                   len(sweep), len({r.row["case"] for r in sweep})))
    out.append("  rms/worst: advice - expected over measured readings; in-tol: advice within "
               "0.5 px + 10 %, fitted within 0.3 px + 3 % (of all readings); twin: sessions "
               "holding the twin rotation")
    out.append("")
    out += group_table("By mask and exposure:", sweep, lambda r: (
        (mask_name(r), r.row["exposure"]), "%s %s" % (mask_name(r), r.row["exposure"])))
    out.append("")
    out += group_table("By mask and rotation f:", sweep, rotation_bucket)
    out.append("")
    out += group_table("By mask and frame size:", sweep, size_key)
    out.append("")
    out += group_table("By mask and |truth|:", sweep, lambda r: (
        (mask_name(r), round(abs(r.truth))), "%s |truth| ~%g" % (mask_name(r), round(abs(r.truth)))))
    out.append("")
    out += group_table("By pass within the session:", sweep, lambda r: (
        (mask_name(r), int(r.row["pass"])), "%s pass %s" % (mask_name(r), r.row["pass"])))
    out.append("")

    # Twins.
    sessions = {}
    for r in sweep:
        sessions.setdefault(r.row["case"], r)
    measured_cases = {r.row["case"] for r in sweep if r.measured()}
    for mask, label in (("standard", "f+-180"), ("plus", "f+-60")):
        s = [r for r in sessions.values() if r.row["mask"] == mask]
        if s:
            t = [r for r in s if r.row["twin"] == "1"]
            tm = [r for r in t if r.row["case"] in measured_cases]
            sm = [r for r in s if r.row["case"] in measured_cases]
            out.append("Twin: %d of %d %s sessions held the twin rotation (%s); of the sessions "
                       "with a reading %d of %d: %s" % (
                len(t), len(s), mask, label, len(tm), len(sm), pairs(t) or "none"))
    for mask, period in PERIOD.items():
        s = [r for r in sessions.values() if r.row["mask"] == mask]
        off = [r for r in s if r.row.get("misaligned") == "1"]
        if s:
            om = sum(1 for r in off if r.row["case"] in measured_cases)
            out.append("Rotation found more than %g degrees (modulo %g) from the truth in %d of %d "
                       "%s sessions (%d with a reading)%s%s" % (
                           MISALIGNED, period, len(off), len(s), mask, om, ": " if off else "",
                           pairs(off)))
    out.append("")

    # Goal 1: direction.
    g1 = [r for r in sweep if abs(r.truth) >= 1]
    measured = [r for r in g1 if r.measured()]
    wrong = [r for r in measured if r.wrong_direction()]
    refused = [r for r in g1 if not r.measured()]
    right_frac = pct(len(measured) - len(wrong), len(measured))
    out.append("GOAL 1 %s  direction right in %d of %d measured readings with |truth| >= 1 px "
               "(%.2f %%, goal >= 99 %%); wrong %d; refused %d of %d (%.1f %%)" % (
                   "PASS" if measured and right_frac >= 99 else "FAIL",
                   len(measured) - len(wrong), len(measured), right_frac, len(wrong),
                   len(refused), len(g1), pct(len(refused), len(g1))))
    reasons = {}
    for r in refused:
        reasons[r.row["refusal"] or r.row["note"] or "(no reason given)"] = \
            reasons.get(r.row["refusal"] or r.row["note"] or "(no reason given)", 0) + 1
    for reason, n in sorted(reasons.items(), key=lambda kv: -kv[1]):
        out.append("         refused %4d: %s" % (n, reason))
    for r in sorted(wrong, key=lambda r: -abs(r.advice - r.expected))[:12]:
        out.append("         wrong: " + describe(r, r.advice))

    # Goal 2: accuracy over +-15 px.
    g2 = [r for r in sweep if abs(r.truth) <= 15.5]
    a_ok = sum(r.advice_ok() for r in g2)
    f_ok = sum(r.fit_ok() for r in g2)
    out.append("GOAL 2 %s  advice (focus_error) within 0.5 px + 10 %% in %d of %d readings "
               "(%.1f %%; a refusal is a miss); fitted (fit_error) within 0.3 px + 3 %% in %d "
               "of %d (%.1f %%) [%s]" % (
                   "PASS" if g2 and a_ok == len(g2) and f_ok == len(g2) else "FAIL",
                   a_ok, len(g2), pct(a_ok, len(g2)), f_ok, len(g2), pct(f_ok, len(g2)),
                   "fitted PASS" if f_ok == len(g2) else "fitted FAIL"))
    worst = sorted((r for r in g2 if r.measured()),
                   key=lambda r: -(abs(r.advice - r.expected) - tolerance_advice(r.truth)))[:8]
    for r in worst:
        out.append("         worst advice: " + describe(r, r.advice))
    worst = sorted((r for r in g2 if r.fit is not None),
                   key=lambda r: -(abs(r.fit - r.expected) - tolerance_fit(r.truth)))[:8]
    for r in worst:
        out.append("         worst fitted: " + describe(r, r.fit))

    # Goal 3: frames without a pattern.
    nop = [Reading(r) for r in rows if r["section"] == "nopattern"]
    n_ref = sum(1 for r in nop if not r.measured())
    frac = pct(n_ref, len(nop))
    out.append("GOAL 3 %s  frames without a pattern refused: %d of %d (%.1f %%, goal >= 95 %%)" % (
        "PASS" if nop and frac >= 95 else "FAIL", n_ref, len(nop), frac))
    cats = {}
    for r in nop:
        cats.setdefault(r.row["category"], []).append(r)
    for cat in sorted(cats):
        g = cats[cat]
        refused_n = sum(1 for r in g if not r.measured())
        confident = sum(1 for r in g if r.measured() and (r.confidence or 0) >= 0.5)
        out.append("         %-40s refused %4d of %4d (%5.1f %%)%s" % (
            cat, refused_n, len(g), pct(refused_n, len(g)),
            ", %d measured with confidence >= 0.5" % confident if confident else ""))
        if cat.startswith("real"):
            for r in g:
                out.append("             %-26s as %-8s %s" % (
                    r.row["case"], r.row["analysed_as"],
                    "refused: " + (r.row["refusal"] or r.row["note"] or "-") if not r.measured()
                    else "MEASURED %+.2f px (confidence %s)" % (r.advice, r.row["confidence"] or "-")))

    # Goal 4: no confident wrong sign.
    with_field = any(r.has_confidence for r in sweep)
    if with_field:
        bad = [r for r in sweep if r.wrong_direction() and (r.confidence or 0) >= 0.5]
        basis = "advice, its confidence"
    else:
        bad = [r for r in sweep if r.fit_wrong() and (r.fit_confidence or 0) >= 0.5]
        basis = "fitted estimate, fit_confidence (no confidence field)"
    bad_fit = [r for r in sweep if r.fit_wrong() and (r.fit_confidence or 0) >= 0.5]
    out.append("GOAL 4 %s  wrong-sign readings with confidence >= 0.5: %d (%s); fitted estimate "
               "wrong with fit_confidence >= 0.5: %d" % (
                   "PASS" if not bad else "FAIL", len(bad), basis, len(bad_fit)))
    for r in bad[:12]:
        out.append("         confident wrong: " + describe(r, r.advice if with_field else r.fit))

    # Goal 5: near focus.
    single = [Reading(r) for r in rows if r["section"] == "near_single"]
    stack_rows = [r for r in rows if r["section"] == "near_stack"]
    last = {}
    for r in stack_rows:
        if r["case"] not in last or int(r["pass"]) > int(last[r["case"]]["pass"]):
            last[r["case"]] = r
    stack = [Reading(r) for r in last.values()]
    if single or stack:
        def near_stats(group):
            m = [r for r in group if r.measured()]
            d = [r.advice - r.expected for r in m]
            fd = [r.fit - r.expected for r in group if r.fit is not None]
            return m, rms(d), rms(fd)
        ms, rs, fs = near_stats(single)
        mk, rk, fk = near_stats(stack)
        ok = (rs <= NEAR_REF_SINGLE * (1 + NEAR_MARGIN) and rk <= NEAR_REF_STACK * (1 + NEAR_MARGIN))
        out.append("GOAL 5 %s  standard mask near focus (%s, default exposure, truths 0 and +-2 "
                   "px): single frames rms %.3f px (%d of %d measured; reference %.2f), --stack "
                   "%d rms %.3f px (%d of %d sessions; reference %.2f); fitted %.3f / %.3f; PASS "
                   "within %d %% of the references" % (
                       "PASS" if ok else "FAIL", NEAR_SIZE, rs, len(ms), len(single),
                       NEAR_REF_SINGLE, NEAR_FRAMES, rk, len(mk), len(stack), NEAR_REF_STACK, fs,
                       fk, round(100 * NEAR_MARGIN)))
        for target in (-2.0, 0.0, 2.0):
            s = [r for r in single if abs(r.truth - target) < 0.5]
            k = [r for r in stack if abs(r.truth - target) < 0.5]
            _, a, b = near_stats(s)
            _, c, d = near_stats(k)
            out.append("         truth %+4.1f: single rms %.3f (fitted %.3f, n %d), stacked rms "
                       "%.3f (fitted %.3f, n %d)" % (target, a, b, len(s), c, d, len(k)))

    # The real 9-spike photographs.
    goals = {"jpeg/mask9_misaligned.jpg": 1.8, "jpeg/mask9_defocused.jpg": 3.4}
    for r in (Reading(r) for r in rows if r["section"] == "photo9"):
        target = goals.get(r.row["case"], float("nan"))
        tol = 0.2 + 0.05 * target
        ok = r.measured() and abs(abs(r.advice) - target) <= tol
        out.append("PHOTO  %s  %-26s advice %s (goal |e| ~ %.1f +- %.2f px), fitted %s, confidence "
                   "%s, rotation %s" % (
                       "PASS" if ok else "FAIL", r.row["case"],
                       "%+.2f" % r.advice if r.measured() else "refused (%s)" % r.row["refusal"],
                       target, tol, "%+.2f" % r.fit if r.fit is not None else "none",
                       "%.2f" % r.confidence if r.confidence is not None else "-",
                       r.row["mask_rotation"] or "-"))
    return out


# ---------------------------------------------------------------------------------------------

def program_time():
    try:
        return datetime.datetime.fromtimestamp(os.path.getmtime(CLI)).strftime("%Y-%m-%d %H:%M:%S")
    except OSError:
        return "?"


def tool_description():
    lines = ["Program: %s (built %s)" % (CLI, program_time())]
    try:
        head = subprocess.run(["git", "log", "-1", "--format=%h %s"], capture_output=True,
                              text=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--short", "--untracked-files=no", "src"],
                               capture_output=True, text=True).stdout.split("\n")
        dirty = [d for d in dirty if d.strip()]
        lines.append("Source: %s%s" % (head, ", %d changed files under src" % len(dirty)
                                       if dirty else ""))
    except OSError:
        pass
    return lines


def main():
    if os.environ.get("TABLE"):
        csv_path = os.environ["TABLE"]
        if os.path.isdir(csv_path):
            csv_path = os.path.join(csv_path, "readings.csv")
        print("\n".join(tabulate(csv_path, ["Readings: " + csv_path, ""])))
        return 0
    if not os.access(CLI, os.X_OK):
        print("no program at %s (build first, or pass its path)" % CLI, file=sys.stderr)
        return 2
    keep = os.environ.get("KEEP")
    root = os.path.abspath(keep or os.path.join(
        "build-sweep", datetime.datetime.now().strftime("%Y%m%d-%H%M%S")))
    if env_flag("TABLE_ONLY"):
        print("\n".join(tabulate(os.path.join(root, "readings.csv"),
                                 ["Readings: " + os.path.join(root, "readings.csv"), ""])))
        return 0
    os.makedirs(os.path.join(root, "frames"), exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    run_dir = os.path.join(root, "runs", stamp)
    os.makedirs(os.path.join(run_dir, "json"), exist_ok=True)
    say("results in %s (frames kept in %s; rerun with KEEP=%s)" % (
        run_dir, os.path.join(root, "frames"), root))

    started = time.time()
    program_stamp = program_time()
    tasks = plan(root)
    tasks.sort(key=lambda t: -(t[0].cost() if t[0] is not None and not t[0].ready() else 0))
    pending = sum(1 for s, _ in tasks if s is not None and not s.ready())
    say("%d tasks, %d sessions to simulate, %d jobs%s" % (
        len(tasks), pending, JOBS, " (QUICK)" if QUICK else ""))
    all_rows = []
    made = 0
    done = 0
    failures = []
    with futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
        jobs = [pool.submit(task, run_dir) for _, task in tasks]
        for job in futures.as_completed(jobs):
            try:
                was_made, rows = job.result()
            except Exception as error:  # a failed simulation: report it, go on
                failures.append(str(error))
                continue
            made += was_made
            all_rows += rows
            done += 1
            if done % 50 == 0 or done == len(tasks):
                say("  %d of %d tasks done, %d sessions simulated, %.0f s" % (
                    done, len(tasks), made, time.time() - started))
    elapsed = time.time() - started
    all_rows.sort(key=lambda r: (r["section"], r["case"], r["analysed_as"], int(r["pass"])))
    csv_path = os.path.join(run_dir, "readings.csv")
    with open(csv_path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        writer.writeheader()
        writer.writerows(all_rows)
    header = tool_description() + [
        "Run: %s, %d tasks, %d sessions simulated now (%d reused), %d jobs, %.0f s%s" % (
            stamp, len(tasks), made, sum(1 for s, _ in tasks if s is not None) - made, JOBS,
            elapsed, ", QUICK" if QUICK else ""),
        "Readings: " + csv_path]
    if program_time() != program_stamp:
        header.append("NOTE: the program was rebuilt during the run (it was built %s): the "
                      "readings mix two builds; run again with KEEP=%s" % (program_stamp, root))
    if ANALYSE_ARGS:
        header.append("Extra analyse options: " + " ".join(ANALYSE_ARGS))
    for failure in failures:
        header.append("FAILED: " + failure)
    header.append("")
    report = tabulate(csv_path, header)
    with open(os.path.join(run_dir, "report.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    for name in ("readings.csv", "report.txt"):
        shutil.copyfile(os.path.join(run_dir, name), os.path.join(root, name))
    print("\n".join(report))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
