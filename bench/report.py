#!/usr/bin/env python3
"""Turns one benchmark run (hyperfine JSON and the results.tsv of bench/run)
into a Markdown table of times as ratios, peak memory and output growth, and
checks the run against the performance targets."""
import argparse
import json
import os
import platform
import subprocess
import time

INPUTS = ["text", "scan", "text-objstm", "scan-objstm", "text-aes"]
UPDATE_PATH = ["text", "scan", "text-aes"]
REWRITE_PATH = ["text-objstm", "scan-objstm"]
# Timed apart: a folder of one-page files in one run, and one large file.
BATCH = "batch"
LARGE = "text-large"
# The text input joined by qpdf --pages into as many pages as text-large: one
# flat /Kids, every page with its own resources.
KIDS = "text-kids"
# Growth per stamped page on text-kids before it had a target (97dc206): the
# page object, the stamp stream and its length object, three table entries.
KIDS_GROWTH_BEFORE = 583
STAMP = "pagestamp-text"
ALL = "pagestamp-all"
# The text stamp on top of the page content (-tl 1), on these inputs: the
# cost of the content's scan and wrapper, reported against the text stamp
# underneath without a target.
TOP = "pagestamp-top"
TOP_INPUTS = ["text", "scan"]


def read_results(path):
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 8:
                continue
            input_, tool, status, rss, in_size, out_size, note, written = fields[:8]
            rows[(input_, tool)] = {
                "status": status,
                "rss_kb": int(rss) if rss.isdigit() else None,
                "in_size": int(in_size),
                "out_size": int(out_size),
                "note": note,
                "written": written,
            }
    return rows


def read_times(run_dir):
    times = {}
    for input_ in INPUTS + [BATCH, LARGE, KIDS]:
        path = os.path.join(run_dir, input_ + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for r in json.load(f)["results"]:
                times[(input_, r["command"])] = (r["mean"], r["stddev"] or 0.0, r["user"] + r["system"])
    return times


def machine():
    mem_kb = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kb = int(line.split()[1])
    cpu = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return "%s, %d cores (nproc), %.1f GiB memory, %s" % (
        cpu or platform.processor(), os.cpu_count(), mem_kb / 1048576, platform.platform())


def version(words):
    try:
        out = subprocess.run(words, capture_output=True, text=True, timeout=30)
        return (out.stdout or out.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "?"


def fmt_ratio(value):
    if value is None:
        return "-"
    return "%.2f" % value if value >= 0.1 else "%.3f" % value


def table(rows, times, pages_of, tools):
    lines = [
        "| input | tool | mean time (s) | ratio to cp | ratio to pagestamp | CPU time (s) | peak RSS (MiB) | growth per page (bytes) | written as |",
        "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | --- |",
    ]
    for input_ in INPUTS + [BATCH, LARGE, KIDS]:
        pages = pages_of(input_)
        cp = times.get((input_, "cp"))
        stamp = times.get((input_, STAMP))
        for tool in tools:
            r = rows.get((input_, tool))
            if r is None:
                continue
            if r["status"] != "ok":
                note = r["note"] or "failed"
                lines.append("| %s | %s | failed: %s | | | | | | |" % (input_, tool, note.replace("|", "/")))
                continue
            t = times.get((input_, tool))
            mean = "%.3f ± %.3f" % t[:2] if t else "-"
            cpu = "%.3f" % t[2] if t else "-"
            to_cp = t[0] / cp[0] if t and cp else None
            to_stamp = t[0] / stamp[0] if t and stamp else None
            rss = "%.1f" % (r["rss_kb"] / 1024) if r["rss_kb"] else "-"
            growth = (r["out_size"] - r["in_size"]) / pages
            written = "copy" if tool == "cp" else r["written"]
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %.0f | %s |" % (
                input_, tool, mean, fmt_ratio(to_cp), fmt_ratio(to_stamp), cpu, rss, growth, written))
    return lines


def verdict(ok):
    if ok is None:
        return "not measured"
    return "met" if ok else "MISSED"


def targets(rows, times, pages, scaling, batch, large):
    out = ["| target | measured | result |", "| --- | --- | --- |"]

    def mean(input_, tool):
        t = times.get((input_, tool))
        return t[0] if t else None

    # The same ratio in CPU time (user + system), which a loaded machine disturbs less.
    def cpu_ratio(input_, a, b):
        ta, tb = times.get((input_, a)), times.get((input_, b))
        return " (CPU time: %.2f)" % (ta[2] / tb[2]) if ta and tb and ta[2] and tb[2] else ""

    paths = {i: rows[(i, STAMP)]["written"] for i in INPUTS
             if (i, STAMP) in rows and rows[(i, STAMP)]["status"] == "ok"}
    if paths:
        wanted = {i: "update" if i in UPDATE_PATH else "rewrite" for i in paths}
        out.append("| update path on %s, rewrite path on %s | %s | %s |" % (
            ", ".join(UPDATE_PATH), ", ".join(REWRITE_PATH),
            ", ".join("%s: %s" % (i, paths[i]) for i in INPUTS if i in paths), verdict(paths == wanted)))
    s, c = mean("scan", STAMP), mean("scan", "cp")
    out.append("| update path, scan: text stamp at most 1.1x cp | %s | %s |" % (
        "%.2fx cp%s" % (s / c, cpu_ratio("scan", STAMP, "cp")) if s and c else "-",
        verdict(s / c <= 1.1 if s and c else None)))
    t = mean("text", STAMP)
    out.append("| update path, text: text stamp under 0.1 s | %s | %s |" % (
        "%.3f s" % t if t else "-", verdict(t < 0.1 if t else None)))
    for input_ in UPDATE_PATH:
        least = 20 if input_ == "text" else 5
        q, p = mean(input_, "qpdf-overlay"), mean(input_, STAMP)
        out.append("| update path, %s: text stamp at least %dx faster than qpdf --overlay | %s | %s |" % (
            input_, least, "%.1fx faster%s" % (q / p, cpu_ratio(input_, "qpdf-overlay", STAMP)) if q and p else "-",
            verdict(q / p >= least if q and p else None)))
    for input_ in REWRITE_PATH:
        least = 10 if input_ == "text-objstm" else 2
        q, p = mean(input_, "qpdf-overlay"), mean(input_, STAMP)
        out.append("| rewrite path, %s: text stamp at least %dx faster than qpdf --overlay | %s | %s |" % (
            input_, least, "%.2fx faster%s" % (q / p, cpu_ratio(input_, "qpdf-overlay", STAMP)) if q and p else "-",
            verdict(q / p >= least if q and p else None)))
    q, p = mean(BATCH, "qpdf-overlay"), mean(BATCH, STAMP)
    out.append("| batch of %d one-page files: time per file at most 0.1x qpdf's (a qpdf process per file) | %s | %s |" % (
        batch, "%.1f ms against %.1f ms a file = %.3fx%s" % (1000 * p / batch, 1000 * q / batch, p / q,
                                                            cpu_ratio(BATCH, STAMP, "qpdf-overlay")) if q and p else "-",
        verdict(p / q <= 0.1 if q and p else None)))
    out += large_lines(rows, times, scaling, large, LARGE, "%d pages" % large, 512)
    out += large_lines(rows, times, scaling, large, KIDS, "%d pages joined by qpdf --pages" % large, 500)
    r = rows.get((KIDS, STAMP))
    if r and r["status"] == "ok":
        g = (r["out_size"] - r["in_size"]) / large
        out.append("| text stamp, %s: growth per page at most %d bytes (before the target) | %.0f bytes | %s |" % (
            KIDS, KIDS_GROWTH_BEFORE, g, verdict(g <= KIDS_GROWTH_BEFORE)))
    else:
        out.append("| text stamp, %s: growth per page at most %d bytes | - | not measured |" % (
            KIDS, KIDS_GROWTH_BEFORE))
    for input_ in TOP_INPUTS:
        a, p = mean(input_, TOP), mean(input_, STAMP)
        out.append("| %s: text stamp on top (-tl 1) against the text stamp underneath | %s | for reference |" % (
            input_, "%.2fx%s" % (a / p, cpu_ratio(input_, TOP, STAMP)) if a and p else "-"))
    for input_ in INPUTS:
        a, p = mean(input_, ALL), mean(input_, STAMP)
        out.append("| %s: text, image and line stamps within 1.5x the time of the text stamp | %s | %s |" % (
            input_, "%.2fx%s" % (a / p, cpu_ratio(input_, ALL, STAMP)) if a and p else "-",
            verdict(a / p <= 1.5 if a and p else None)))
    for tool, what in ((STAMP, "text stamp"), (ALL, "text, image and line stamps")):
        for input_ in INPUTS:
            r = rows.get((input_, tool))
            if r and r["status"] == "ok":
                g = (r["out_size"] - r["in_size"]) / pages
                out.append("| %s, %s: growth per page under 1 KB (1024 bytes) | %.0f bytes | %s |" % (
                    what, input_, g, verdict(g < 1024)))
            else:
                out.append("| %s, %s: growth per page under 1 KB (1024 bytes) | - | not measured |" % (what, input_))
    return out + memory_lines(rows, scaling, pages)


def large_lines(rows, times, scaling, large, input_, what, growth_limit):
    """Time and peak memory against qpdf on a large input, and the memory each
    page adds (against a tenth of its pages)."""
    out = []
    t = times.get((input_, "qpdf-overlay")), times.get((input_, STAMP))
    q, p = (t[0][0] if t[0] else None), (t[1][0] if t[1] else None)
    cpu = " (CPU time: %.2f)" % (t[0][2] / t[1][2]) if q and p and t[0][2] and t[1][2] else ""
    out.append("| %s: text stamp at least 28x faster than qpdf --overlay | %s | %s |" % (
        what, "%.1fx faster%s" % (q / p, cpu) if q and p else "-", verdict(q / p >= 28 if q and p else None)))
    rq, rp = rows.get((input_, "qpdf-overlay")), rows.get((input_, STAMP))
    ok = rq and rp and rq["status"] == "ok" and rp["status"] == "ok" and rq["rss_kb"] and rp["rss_kb"]
    out.append("| %s: peak memory at most 1/28 of qpdf's | %s | %s |" % (
        what, "%.1f MiB against %.1f MiB = 1/%.1f" % (rp["rss_kb"] / 1024, rq["rss_kb"] / 1024,
                                                  rq["rss_kb"] / rp["rss_kb"]) if ok else "-",
        verdict(rq["rss_kb"] / rp["rss_kb"] >= 28 if ok else None)))
    rs = scaling.get((input_, STAMP))
    ok = rp and rs and rp["status"] == "ok" and rs["status"] == "ok" and rp["rss_kb"] and rs["rss_kb"]
    small = large // 10
    growth = (rp["rss_kb"] - rs["rss_kb"]) * 1024 / (large - small) if ok else None
    out.append("| %s: peak memory grows at most %d bytes a page (%d pages against %d) | %s | %s |" % (
        what, growth_limit, large, small, "%.1f MiB against %.1f MiB: %.0f bytes a page" % (
            rp["rss_kb"] / 1024, rs["rss_kb"] / 1024, growth) if ok else "-",
        verdict(growth <= growth_limit if ok else None)))
    return out


def memory_lines(rows, scaling, pages):
    """Peak memory of the text stamp on text and scan (same pages, about 20 times
    the content) and at a tenth of the pages."""
    def rss(table_, input_):
        r = table_.get((input_, STAMP))
        return r["rss_kb"] / 1024 if r and r["status"] == "ok" and r["rss_kb"] else None

    out = []
    text, scan = rss(rows, "text"), rss(rows, "scan")
    if text and scan:
        content = rows[("scan", STAMP)]["in_size"] / rows[("text", STAMP)]["in_size"]
        out.append("| peak memory, %d pages: scan (%.0fx the bytes of text) against text | %.1f MiB / %.1f MiB = %.2f | %s |" % (
            pages, content, scan, text, scan / text, verdict(scan / text < 1.5)))
    else:
        out.append("| peak memory does not grow with page content | - | not measured |")
    small_text = rss(scaling, "text")
    small_scan = rss(scaling, "scan")
    for name, big, small in (("text", text, small_text), ("scan", scan, small_scan)):
        if big and small:
            out.append("| peak memory, %s: %d pages against a tenth of them | %.1f MiB / %.1f MiB = %.2f | for reference |" % (
                name, pages, big, small, big / small))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, required=True)
    parser.add_argument("--small", type=int, default=0)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--batch", type=int, required=True)
    parser.add_argument("--large", type=int, required=True)
    parser.add_argument("--large-runs", type=int, required=True)
    parser.add_argument("run_dir")
    args = parser.parse_args()
    rows = read_results(os.path.join(args.run_dir, "results.tsv"))
    scaling = read_results(os.path.join(args.run_dir, "scaling.tsv"))
    times = read_times(args.run_dir)
    tools = ["cp", STAMP, TOP, ALL, "qpdf-overlay", "pdftk-stamp"]

    print("## Benchmark, %d pages, %s UTC" % (args.pages, time.strftime("%Y-%m-%d %H:%M", time.gmtime())))
    print()
    print("Machine: %s." % machine())
    print("Tools: %s; %s; %s; %s." % (
        version(["qpdf", "--version"]), version(["pdftk", "--version"]),
        version(["hyperfine", "--version"]), version(["java", "-version"])))
    print("Mean wall-clock time of %d runs after one warm-up run (hyperfine), and their mean user + system CPU time;"
          " peak RSS and sizes from one run under /usr/bin/time -v. Load average at the end: %s." % (
              args.runs, " ".join("%.1f" % x for x in os.getloadavg())))
    print()
    print("The batch (%d one-page files, one pagestamp run, one qpdf process per file; growth is per file),"
          " text-large (text of %d pages) and text-kids (text joined into %d pages by qpdf --pages: one flat /Kids,"
          " resources written in every page) are timed with %d runs." % (
              args.batch, args.large, args.large, args.large_runs))
    print()
    pages_of = lambda input_: args.batch if input_ == BATCH else args.large if input_ in (LARGE, KIDS) else args.pages
    print("\n".join(table(rows, times, pages_of, tools)))
    print()
    print("### Targets")
    print()
    print("\n".join(targets(rows, times, args.pages, scaling, args.batch, args.large)))


if __name__ == "__main__":
    main()
