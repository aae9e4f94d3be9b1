"""Reads the JSON that bench/run's benchmarks wrote, prints one table of
medians and ratios, draws the launch and poll pictures as SVG, and exits 1
naming each ratio past its limit (or not measured).

usage: report.py BUILD_DIR [PICTURE_DIR...]
The pictures go to BUILD_DIR and to each PICTURE_DIR."""
import json
import math
import os
import platform
import sys

PARTS = ("conf", "conf_portable", "launch", "monitor", "watch")
LAUNCH_SIZES_MIB = (4, 16, 64, 256, 1024, 4096)
POLL_FILES = (100, 1000, 10000, 50000)

# measure, ours, its benchmark, peer, its benchmark, the highest ratio allowed.
# The scans are held to a limit on long lines, where scanning is the work;
# on typical lines the allocator's page faults, which differ from process to
# process, take most of the time, so that row is shown without one.
ROWS = [
    ("reader, 1,000,000 lines", "read_conf", "BM_read_conf/1000000", "inih", "BM_inih/1000000", 0.45),
    ("reader, 1,000,000 lines", "read_conf", "BM_read_conf/1000000", "fgets loop", "BM_fgets_count/1000000", None),
    ("reader, 1,000-byte lines", "512 quotes", "BM_read_conf_quoted/10000", "no quotes", "BM_read_conf_plain/10000", 5),
    ("reader, 1,000,000 lines", "SSE2 scan", "BM_read_conf/1000000", "portable scan", "BM_read_conf_portable_scan/1000000", None),
    ("reader, 1,000-byte lines", "SSE2 scan", "BM_read_conf_plain/10000", "portable scan", "BM_read_conf_plain_portable_scan/10000", 0.9),
    ("launch, 16 MiB resident", "execScript", "BM_execScript/resident_MiB:16", "posix_spawnp", "BM_posix_spawnp/resident_MiB:16", 1.1),
    ("launch, 4 GiB resident", "execScript", "BM_execScript/resident_MiB:4096", "posix_spawnp", "BM_posix_spawnp/resident_MiB:4096", 1.1),
    ("launch, 4 GiB resident", "execScript", "BM_execScript/resident_MiB:4096", "fork+exec+wait", "BM_fork_exec_wait/resident_MiB:4096", None),
    ("poll, 10,000 files", "check_events", "check_events/10000", "stat loop", "stat_loop/10000", 1.2),
    ("poll, 50,000 files", "check_events", "check_events/50000", "stat loop", "stat_loop/50000", 1.2),
    ("watch start, 30,000 files", "quillet watch", "watch_start/30000", "stat loop", "watch_stat_loop/30000", 1.5),
    ("watch start, 30,000 files", "quillet watch", "watch_start/30000", "monitor_file each", "monitor_file_each/30000/iterations:1", None),
    ("watch poll, 30,000 changed", "quillet watch", "watch_poll_all_changed/30000", "stat loop", "watch_stat_loop/30000", None),
]


def load_medians(build):
    """Each benchmark's median, by name: (milliseconds, its counters). A run
    of one repetition has no aggregates: its one result is taken."""
    median = {}
    for part in PARTS:
        with open(os.path.join(build, f"bench_{part}.json")) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("aggregate_name", "median") != "median":
                    continue
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
                name = b["run_name"].removesuffix("/real_time")
                median[name] = (b["real_time"] * scale, b)
    return median


def ms(value):
    return f"{value:#.3g} ms" if value < 100 else f"{value:.0f} ms"


def ratio(value):
    return f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"


def table(median):
    """The table's lines, and a line for each ratio past its limit or not
    measured."""
    lines = ["| measure | ours | median | peer | median | ratio | at most |",
             "|---|---|---|---|---|---|---|"]
    past = []
    for what, ours, ours_key, peer, peer_key, limit in ROWS:
        held = "" if limit is None else f"{limit:g}"
        if ours_key not in median or peer_key not in median:
            lines.append(f"| {what} | {ours} | - | {peer} | - | - | {held} |")
            if limit is not None:
                past.append(f"not measured: {what}, {ours} / {peer}")
            continue
        a, b = median[ours_key][0], median[peer_key][0]
        lines.append(f"| {what} | {ours} | {ms(a)} | {peer} | {ms(b)} | {ratio(a / b)} | {held} |")
        if limit is not None and a / b > limit:
            past.append(f"past its limit: {what}, {ours} / {peer}: {ratio(a / b)} > {limit:g}")
    return lines, past


def log_ticks(lo, hi, step):
    """Powers of step from below lo to above hi."""
    first = math.floor(math.log(lo, step) + 1e-9)
    last = math.ceil(math.log(hi, step) - 1e-9)
    return [step ** k for k in range(first, last + 1)]


def svg(title, x_title, y_title, x_ticks, x_label, series):
    """A log-log plot of series [(name, colour, [(x, y), ...])] as SVG text."""
    w, h, left, right, top, bottom = 640, 400, 70, 170, 40, 50
    ys = [y for _, _, pts in series for _, y in pts]
    y_ticks = log_ticks(min(ys), max(ys), 10)
    span = lambda t: (math.log10(t[0]), math.log10(t[-1]))
    (x0, x1), (y0, y1) = span(x_ticks), span(y_ticks)
    px = lambda x: left + (math.log10(x) - x0) / (x1 - x0) * (w - left - right)
    py = lambda y: h - bottom - (math.log10(y) - y0) / (y1 - y0) * (h - top - bottom)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{w}" height="{h}" fill="white"/>',
           f'<text x="{left}" y="24" font-size="15">{title}</text>']
    for t in x_ticks:
        out.append(f'<line x1="{px(t):.1f}" y1="{top}" x2="{px(t):.1f}" y2="{h - bottom}" stroke="#ddd"/>'
                   f'<text x="{px(t):.1f}" y="{h - bottom + 16}" text-anchor="middle">{x_label(t)}</text>')
    for t in y_ticks:
        out.append(f'<line x1="{left}" y1="{py(t):.1f}" x2="{w - right}" y2="{py(t):.1f}" stroke="#ddd"/>'
                   f'<text x="{left - 6}" y="{py(t) + 4:.1f}" text-anchor="end">{t:g}</text>')
    out.append(f'<text x="{(left + w - right) / 2}" y="{h - 12}" text-anchor="middle">{x_title}</text>'
               f'<text transform="translate(16 {(top + h - bottom) / 2}) rotate(-90)" '
               f'text-anchor="middle">{y_title}</text>')
    for i, (name, colour, pts) in enumerate(series):
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in pts)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        out.extend(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}"/>' for x, y in pts)
        ly = top + 10 + 20 * i
        out.append(f'<line x1="{w - right + 12}" y1="{ly}" x2="{w - right + 32}" y2="{ly}" '
                   f'stroke="{colour}" stroke-width="2"/><text x="{w - right + 38}" y="{ly + 4}">{name}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def points(median, name, args, x_of):
    return [(x_of(median[k][1], a), median[k][0])
            for a in args if (k := f"{name}/{a}") in median]


def size_label(mib):
    return f"{mib / 1024:g} GiB" if mib >= 1024 else f"{mib:g} MiB"


def pictures(median):
    """The pictures' file names and texts."""
    resident = lambda b, a: b.get("resident_MiB", 0) or float(a.split(":")[1])
    launch = [(label, colour, points(median, name, [f"resident_MiB:{s}" for s in LAUNCH_SIZES_MIB], resident))
              for label, colour, name in (("execScript", "#1f6fb4", "BM_execScript"),
                                          ("posix_spawnp", "#f08c00", "BM_posix_spawnp"),
                                          ("fork+exec+wait", "#c92a2a", "BM_fork_exec_wait"))]
    files = lambda b, a: int(a)
    poll = [(label, colour, points(median, name, [str(n) for n in POLL_FILES], files))
            for label, colour, name in (("check_events", "#1f6fb4", "check_events"),
                                        ("stat loop", "#2b8a3e", "stat_loop"),
                                        ("has_changes each", "#868e96", "has_changes_each"))]
    drawn = {}
    if all(pts for _, _, pts in launch):
        drawn["launch-cost.svg"] = svg(
            "One launch of /bin/true against the caller's resident size",
            "resident size of the caller (log scale)", "ms per launch (log scale)",
            log_ticks(1, max(LAUNCH_SIZES_MIB), 4), size_label, launch)
    if all(pts for _, _, pts in poll[:2]):
        drawn["poll-cost.svg"] = svg(
            "One poll of N unchanged files",
            "watched files (log scale)", "ms per poll (log scale)",
            log_ticks(min(POLL_FILES), max(POLL_FILES), 10), lambda n: f"{n:,}",
            [s for s in poll if s[2]])
    return drawn


def main():
    build, picture_dirs = sys.argv[1], sys.argv[2:]
    median = load_medians(build)
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "?")
    print(f"machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}")
    lines, past = table(median)
    print("\n".join(lines))
    for name, text in pictures(median).items():
        for d in (build, *picture_dirs):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        print(f"picture: {', '.join(os.path.join(d, name) for d in (build, *picture_dirs))}")
    for p in past:
        print(p, file=sys.stderr)
    return 1 if past else 0


if __name__ == "__main__":
    sys.exit(main())
