"""Reads the JSON that bench/run's benchmarks wrote, prints one table of
medians and ratios, draws the launch and poll pictures as SVG, and exits 1
naming each figure past its limit (or not measured).

usage: report.py BUILD_DIR
       report.py --spread DIR...
       report.py --docs ROOT DIR...
The pictures go to BUILD_DIR. --spread compares runs (each DIR holds one
run's JSON files): each ratio held to a limit in every run, its median and
its farthest run from that median; it exits 1 when a run is farther than a
tenth. --docs does both: the table and the pictures of the first DIR, the
spread of all; it writes the pictures into the first DIR and ROOT/docs, and
into ROOT/README.md the table and the spread between their marker lines and
each figure its text quotes, written there as
<!-- bench KEY FIELD -->TEXT<!-- /bench -->: KEY a row's pair (as in PAIRS)
and FIELD ours, peer or ratio, or KEY a benchmark of FIGURES and FIELD its
counter. Then everything the README says about the timings comes from the
same runs."""
import json
import math
import os
import platform
import re
import subprocess
import sys

PARTS = ("conf", "launch", "monitor", "watch", "tables", "command", "headers")
LAUNCH_SIZES_MIB = (4, 16, 64, 256, 1024, 4096)
POLL_FILES = (100, 1000, 10000, 50000)
TABLE_START = "<!-- bench/run --docs writes the table below -->"
TABLE_END = "<!-- end of the table that bench/run --docs writes -->"
SPREAD_START = "<!-- bench/run --docs writes the spread below -->"
SPREAD_END = "<!-- end of the spread that bench/run --docs writes -->"
FIGURE = re.compile(r"<!-- bench (\S+) (\S+) -->(.*?)<!-- /bench -->")

# measure, ours, peer, the pair's name (bench/pairs.h), the highest ratio
# allowed. Every row is a pair timed in interleaved rounds; its ratio is
# the median of the rounds' ratios, its times the medians of one call. A
# name "GROUP#N" is the Nth peer of a group, timed in the same rounds as
# the group's other peers, beside one time of ours ("GROUP" alone is #1).
PAIRS = [
    ("reader, 1,000,000 lines", "read_conf", "inih", "reader/1000000#3", 0.45),
    ("reader, 1,000,000 lines, heap trimmed", "read_conf", "inih", "read_conf-inih-trimmed/1000000", None),
    ("reader, 1,000,000 lines", "read_conf", "fgets loop", "reader/1000000", None),
    ("reader, 1,000-byte lines", "512 quotes", "no quotes", "quoted-plain/10000", 5),
    ("reader, 1,000,000 lines", "read_conf", "portable scan", "reader/1000000#2", None),
    ("reader, 1,000-byte lines", "SSE2 scan", "portable scan", "sse2-portable/10000", 0.9),
    ("reader, 10 lines", "read_conf", "read, split, copy", "read_conf-floor/10", 1.5),
    ("reader, 1,000 lines", "read_conf", "read, split, copy", "read_conf-floor/1000", 1.5),
    ("reader, 100,000 lines", "read_conf", "read, split, copy", "read_conf-floor/100000", 1.7),
    ("writer, 1,000 entries", "write_conf", "durable replacement", "write_conf-durable/1000", 1.1),
    ("writer, 1,000 entries, beside 100,000 files", "write_conf", "durable replacement",
     "write_conf-durable-beside_100000_files/1000", 1.1),
    ("launch, 16 MiB resident", "execScript", "posix_spawnp", "launch/resident_MiB:16", 1.1),
    ("launch, 4 GiB resident", "execScript", "posix_spawnp", "launch/resident_MiB:4096", 1.1),
    ("launch, 4 GiB resident", "execScript", "fork+exec+wait", "launch/resident_MiB:4096#2", None),
    ("list from 100,000 entries", "conf::from", "array and hash set", "conf_from/100000", 1.2),
    ("list from 100,000 entries", "conf::from", "doubling array", "conf_from/100000#2", None),
    ("list of 10,000 entries", "set_conf each", "doubling array", "set_conf_each-doubling_array/10000", None),
    ("watch 100,000 files", "file_monitor::watching", "stat and append", "watching-stat_append/100000", 1.5),
    ("watch 10,000 files", "monitor_file each", "stat and append", "monitor_file_each-stat_append/10000", None),
    ("poll, 10,000 files", "check_events", "stat loop", "poll/10000", 1.2),
    ("poll, 10,000 files", "check_events", "has_changes each", "poll/10000#2", None),
    ("poll, 50,000 files", "check_events", "stat loop", "poll/50000", 1.2),
    ("poll, 1,000,000 files", "check_events", "stat loop", "check_events-stat_loop/1000000", 1.15),
    ("changes(), 10,000 changed", "file_monitor", "stat loop", "changes-stat_loop/10000", 3),
    ("watch start, 30,000 files", "quillet watch", "stat loop", "watch_start/30000", 1.5),
    ("watch start, 30,000 files", "quillet watch", "monitor_file each", "watch_start/30000#2", None),
    ("watch poll, 30,000 changed", "quillet watch", "stat loop", "watch_poll_all_changed-stat_loop/30000", 1.5),
    ("watch, spawn to ready, 100,000 files", "quillet watch", "stat loop process", "watch_ready-stat_loop_process/100000", 1.8),
    ("get, key on line 1 of 100,000", "quillet get", "grep -m1", "get_first-grep_m1/100000", 2),
    ("get, key on line 100,000", "quillet get", "grep -m1", "get_last-grep_m1/100000", None),
    ("set, key on line 100,000", "quillet set", "set --rewrite", "set-set_rewrite/100000", 1.1),
    ("set, key on line 31 of 31", "quillet set", "sed -i", "set-sed_i/31", None),
    ("compile at -O0, a unit of one header", "quillet/conf.hpp", "<string>, <vector>, <system_error>",
     "compile_conf_hpp-string_vector_system_error", 1.5),
]

# measure, who, the benchmark, its counter, how to show a value, the
# highest value allowed: figures held to a limit of their own.
FIGURES = [
    ("watch, change to its line (median of 50)", "quillet watch", "watch_latency", "latency_ms",
     lambda v: ms(v), 50),
    ("watch, wake-ups in 10 s idle", "quillet watch", "watch_idle_wakeups", "wakeups",
     lambda v: f"{v:.0f}", 0),
    ("wait, 10 s idle on 50,000 files, CPU to quillet watch's", "file_monitor::wait_for_changes",
     "wait_idle_cpu/50000", "ratio", lambda v: f"{v:.2f}", 1.0),
    ("poll, 1,000,000 files, memory per entry", "check_events", "check_events_memory/1000000",
     "bytes_per_entry", lambda v: f"{v:.1f} B", 32),
    ("set, 120 MB file, peak memory above an empty file's, per byte of the file", "quillet set",
     "edit_memory/set", "peak_per_byte", lambda v: f"{v:.2f}", 1.25),
    ("unset, 120 MB file, peak memory above an empty file's, per byte of the file", "quillet unset",
     "edit_memory/unset", "peak_per_byte", lambda v: f"{v:.2f}", 1.25),
]


def load_results(build):
    """Each benchmark's median (or its one result), by name: (milliseconds,
    the benchmark's record with its counters)."""
    results, context = {}, {}
    for part in PARTS:
        # A program that failed wrote none: its rows are not measured.
        try:
            with open(os.path.join(build, f"bench_{part}.json")) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        context = data["context"]
        for b in data["benchmarks"]:
            if b.get("error_occurred"):
                continue
            if b.get("aggregate_name", "median") != "median":
                continue
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            # The name less what Google Benchmark adds to it: the run's
            # settings and the kind of time.
            name = "/".join(p for p in b["run_name"].split("/")
                            if not p.startswith(("min_time:", "repeats:", "iterations:"))
                            and p not in ("manual_time", "real_time"))
            results[name] = (b["real_time"] * scale, b)
    return results, context


def pair_result(results, key):
    """The row's figures from results: (ours_ms, peer_ms, ratio), or None
    when it was not measured."""
    name, _, nth = key.partition("#")
    got = results.get(f"pair/{name}")
    suffix = "" if nth in ("", "1") else f"_{nth}"
    if got is None or f"ratio{suffix}" not in got[1]:
        return None
    c = got[1]
    return c["ours_ms"], c[f"peer_ms{suffix}"], c[f"ratio{suffix}"]


def ms(value):
    return f"{value:#.3g} ms" if value < 100 else f"{value:.0f} ms"


def ratio(value):
    return f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"


def table(results):
    """The table's lines, and a line for each figure past its limit or not
    measured."""
    lines = ["| measure | ours | median | peer | median | ratio | at most |",
             "|---|---|---|---|---|---|---|"]
    past = []
    for what, ours, peer, key, limit in PAIRS:
        held = "" if limit is None else f"{limit:g}"
        got = pair_result(results, key)
        if got is None:
            lines.append(f"| {what} | {ours} | - | {peer} | - | - | {held} |")
            if limit is not None:
                past.append(f"not measured: {what}, {ours} / {peer}")
            continue
        ours_ms, peer_ms, r = got
        lines.append(f"| {what} | {ours} | {ms(ours_ms)} | {peer} | {ms(peer_ms)} "
                     f"| {ratio(r)} | {held} |")
        if limit is not None and r > limit:
            past.append(f"past its limit: {what}, {ours} / {peer}: {ratio(r)} > {limit:g}")
    for what, who, key, counter, show, limit in FIGURES:
        got = results.get(key)
        shown_limit = show(limit)
        if got is None or counter not in got[1]:
            lines.append(f"| {what} | {who} | - | | | | {shown_limit} |")
            past.append(f"not measured: {what}")
            continue
        value = got[1][counter]
        lines.append(f"| {what} | {who} | {show(value)} | | | | {shown_limit} |")
        if value > limit:
            past.append(f"past its limit: {what}: {show(value)} > {shown_limit}")
    return lines, past


def y_ticks_within(lo, hi):
    """The values 1, 2 and 5 times a power of ten from lo to hi, or lo and
    hi themselves where fewer than two of those fall between them."""
    ticks = [m * 10 ** k for k in range(math.floor(math.log10(lo)), math.ceil(math.log10(hi)) + 1)
             for m in (1, 2, 5) if lo <= m * 10 ** k <= hi]
    return ticks if len(ticks) >= 2 else [lo, hi]


def svg(title, x_title, y_title, x_label, series):
    """A log-log plot of series [(name, colour, [(x, y), ...])] as SVG text.
    Each axis spans its data and no more: the x axis from the first size
    measured to the last, with a tick at each, the y axis from the lowest
    time to the highest."""
    w, h, left, right, top, bottom = 640, 400, 70, 170, 40, 50
    xs = sorted({x for _, _, pts in series for x, _ in pts})
    ys = [y for _, _, pts in series for _, y in pts]
    (x0, x1), (y0, y1) = (math.log10(xs[0]), math.log10(xs[-1])), (math.log10(min(ys)), math.log10(max(ys)))
    if x1 == x0:
        x0, x1 = x0 - 0.5, x1 + 0.5
    if y1 == y0:
        y0, y1 = y0 - 0.5, y1 + 0.5
    px = lambda x: left + (math.log10(x) - x0) / (x1 - x0) * (w - left - right)
    py = lambda y: h - bottom - (math.log10(y) - y0) / (y1 - y0) * (h - top - bottom)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{w}" height="{h}" fill="white"/>',
           f'<text x="{left}" y="24" font-size="15">{title}</text>']
    for t in xs:
        out.append(f'<line x1="{px(t):.1f}" y1="{top}" x2="{px(t):.1f}" y2="{h - bottom}" stroke="#ddd"/>'
                   f'<text x="{px(t):.1f}" y="{h - bottom + 16}" text-anchor="middle">{x_label(t)}</text>')
    for t in y_ticks_within(min(ys), max(ys)):
        out.append(f'<line x1="{left}" y1="{py(t):.1f}" x2="{w - right}" y2="{py(t):.1f}" stroke="#ddd"/>'
                   f'<text x="{left - 6}" y="{py(t) + 4:.1f}" text-anchor="end">{t:.3g}</text>')
    out.append(f'<text x="{(left + w - right) / 2}" y="{h - 12}" text-anchor="middle">{x_title}</text>'
               f'<text transform="translate(16 {(top + h - bottom) / 2}) rotate(-90)" '
               f'text-anchor="middle">{y_title}</text>')
    for i, (name, colour, pts) in enumerate(series):
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in pts)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        # Each point says its figure, as the table shows it, when pointed at.
        out.extend(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}">'
                   f'<title>{name}: {ms(y)}</title></circle>' for x, y in pts)
        ly = top + 10 + 20 * i
        out.append(f'<line x1="{w - right + 12}" y1="{ly}" x2="{w - right + 32}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2"/><text x="{w - right + 38}" y="{ly + 4}">{name}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def group_points(results, group, xs, counter):
    """(x, the counter's value) of the group "GROUP/x" for each x measured:
    the medians that the table shows, from the same rounds."""
    return [(x, c[counter]) for x in xs
            if (got := results.get(f"pair/{group}/{x}")) and counter in (c := got[1])]


def size_label(mib):
    return f"{mib / 1024:g} GiB" if mib >= 1024 else f"{mib:g} MiB"


def pictures(results):
    """The pictures' file names and texts."""
    launch = [(label, colour,
               [(int(x.split(":")[1]), v) for x, v in group_points(
                   results, "launch", [f"resident_MiB:{s}" for s in LAUNCH_SIZES_MIB], counter)])
              for label, colour, counter in (("execScript", "#1f6fb4", "ours_ms"),
                                             ("posix_spawnp", "#f08c00", "peer_ms"),
                                             ("fork+exec+wait", "#c92a2a", "peer_ms_2"))]
    poll = [(label, colour,
             [(int(x), v) for x, v in group_points(results, "poll", [str(n) for n in POLL_FILES], counter)])
            for label, colour, counter in (("check_events", "#1f6fb4", "ours_ms"),
                                           ("stat loop", "#2b8a3e", "peer_ms"),
                                           ("has_changes each", "#868e96", "peer_ms_2"))]
    drawn = {}
    if all(pts for _, _, pts in launch):
        drawn["launch-cost.svg"] = svg(
            "One launch of /bin/true against the caller's resident size",
            "resident size of the caller (log scale)", "ms per launch (log scale)",
            size_label, launch)
    if all(pts for _, _, pts in poll[:2]):
        drawn["poll-cost.svg"] = svg(
            "One poll of N unchanged files",
            "watched files (log scale)", "ms per poll (log scale)",
            lambda n: f"{n:,}", [s for s in poll if s[2]])
    return drawn


def between_markers(text, start_marker, end_marker, lines):
    """text with lines put between its marker lines."""
    start, end = text.find(start_marker), text.find(end_marker)
    if start < 0 or end < start:
        sys.exit(f"report.py: README.md lacks the marker lines {start_marker} ... {end_marker}")
    start += len(start_marker)
    return text[:start] + "\n" + "\n".join(lines) + "\n" + text[end:]


def figure_text(results, key, field):
    """The text of a figure quoted in the README, as the table shows it, or
    None when it was not measured."""
    if field in ("ours", "peer", "ratio"):
        got = pair_result(results, key)
        if got is None:
            return None
        ours_ms, peer_ms, r = got
        return {"ours": ms(ours_ms), "peer": ms(peer_ms), "ratio": ratio(r)}[field]
    for _, _, figure, counter, show, _ in FIGURES:
        if figure == key and counter == field:
            got = results.get(key)
            return show(got[1][counter]) if got and counter in got[1] else None
    sys.exit(f"report.py: README.md quotes a figure that no row gives: {key} {field}")


def quote_figures(text, results, missing):
    """text with each figure between its markers set from results; a figure
    not measured keeps its text and is added to missing."""
    def figure(m):
        got = figure_text(results, m.group(1), m.group(2))
        if got is None:
            missing.append(f"not measured: the README's figure {m.group(1)} {m.group(2)}")
            return m.group(0)
        return f"<!-- bench {m.group(1)} {m.group(2)} -->{got}<!-- /bench -->"
    return FIGURE.sub(figure, text)


def median_of(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def spread_table(runs):
    """A table of each limited ratio in each run, with its median and the
    farthest run from it; the rows farther than a tenth; the farthest of
    all."""
    lines = ["| measure | ours / peer | " + " | ".join(f"run {i + 1}" for i in range(len(runs)))
             + " | median | farthest | at most |",
             "|---|---|" + "---|" * len(runs) + "---|---|---|"]
    wide, farthest = [], 0.0
    for what, ours, peer, key, limit in PAIRS:
        if limit is None:
            continue
        got = [g[2] for r in runs if (g := pair_result(r, key))]
        if len(got) != len(runs):
            lines.append(f"| {what} | {ours} / {peer} | not measured in every run |")
            wide.append(f"not measured in every run: {what}, {ours} / {peer}")
            continue
        mid = median_of(got)
        far = max(abs(v / mid - 1) for v in got)
        farthest = max(farthest, far)
        lines.append(f"| {what} | {ours} / {peer} | " + " | ".join(ratio(v) for v in got)
                     + f" | {ratio(mid)} | {far:.0%} | {limit:g} |")
        if far > 0.1:
            wide.append(f"farther than a tenth from its median: {what}, {ours} / {peer}")
    return lines, wide, farthest


def spread(dirs):
    """Prints the spread of the runs in dirs; 1 when one is farther than a
    tenth from a median."""
    lines, wide, _ = spread_table([load_results(d)[0] for d in dirs])
    print("\n".join(lines))
    for w in wide:
        print(w, file=sys.stderr)
    return 1 if wide else 0


def machine():
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "?")
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def commit_of(root):
    """The commit the tree is at, and whether it holds changes beside it."""
    git = ["git", "-C", root]
    try:
        head = subprocess.run(git + ["rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        changed = subprocess.run(git + ["status", "--porcelain", "--untracked-files=no"],
                                 capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "a tree outside git"
    return f"commit {head}" + (" with changes not committed" if changed else "")


def report(build, results, context, picture_dirs):
    """Prints the table of results, draws the pictures into picture_dirs;
    the table's lines and the figures past their limits."""
    print(f"machine: {machine()}")
    lines, past = table(results)
    print("\n".join(lines))
    for name, text in pictures(results).items():
        for d in picture_dirs:
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        print(f"picture: {', '.join(os.path.join(d, name) for d in picture_dirs)}")
    if context.get("library_build_type") == "debug":
        print("note: Google Benchmark says \"Library was built as DEBUG\" when its programs run: "
              "that is Debian's libbenchmark, built without NDEBUG, not this library "
              "(bench/run builds it as Release)")
    return lines, past


def docs(root, dirs):
    """The table and pictures of the first run, the spread of all, and the
    figures the README quotes, written into the README and docs/."""
    commit = commit_of(root)
    runs = [load_results(d) for d in dirs]
    results, context = runs[0]
    lines, past = report(dirs[0], results, context, [dirs[0], os.path.join(root, "docs")])
    spread_lines, wide, farthest = spread_table([r for r, _ in runs])
    print("\n".join(spread_lines))
    readme = os.path.join(root, "README.md")
    with open(readme) as f:
        text = f.read()
    n = len(dirs)
    first = "the first of" if n > 1 else "one"
    text = between_markers(text, TABLE_START, TABLE_END,
                           [f"Measured on {machine()}, at {commit}, {first} {n} "
                            f"run{'s' if n > 1 else ''} of `bash bench/run --docs`:", ""] + lines)
    text = between_markers(text, SPREAD_START, SPREAD_END,
                           [f"Each ratio held to a limit, in the {n} runs of that `bash bench/run --docs`, "
                            f"lands within {farthest:.0%} of its median:", ""] + spread_lines)
    missing = []
    text = quote_figures(text, results, missing)
    with open(readme, "w") as f:
        f.write(text)
    print(f"table, spread and figures: {readme}")
    for p in past + wide + missing:
        print(p, file=sys.stderr)
    return 1 if past or wide or missing else 0


def main():
    if sys.argv[1:2] == ["--spread"] and len(sys.argv) > 2:
        return spread(sys.argv[2:])
    if sys.argv[1:2] == ["--docs"] and len(sys.argv) > 3:
        return docs(sys.argv[2], sys.argv[3:])
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    build = sys.argv[1]
    results, context = load_results(build)
    _, past = report(build, results, context, [build])
    for p in past:
        print(p, file=sys.stderr)
    return 1 if past else 0


if __name__ == "__main__":
    sys.exit(main())
