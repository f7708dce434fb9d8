#!/usr/bin/env python3
"""The summary of one run of scripts/bench.sh: reads the rows the benchmarks appended to the
summary file (tab-separated: measure, result, reference, ratio, target, target as a ratio, its
direction, met or missed, spread, load), prints one table, and writes it (summary.md) with a plot
of every ratio against its target (ratios.png) into the report folder.

    bench_report.py SUMMARY_TSV REPORT_DIR [--load-log FILE]
"""
import os
import sys

COLUMNS = ["measure", "result", "reference", "ratio", "target", "met", "spread", "load"]


def read_rows(path):
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 10:
                continue
            measure, result, reference, ratio, target, target_ratio, direction, met, spread, load = parts[:10]
            rows.append({
                "measure": measure, "result": result, "reference": reference, "ratio": float(ratio),
                "target": target, "target_ratio": float(target_ratio), "direction": direction,
                "met": met, "spread": spread, "load": load,
            })
    return rows


def table(rows):
    cells = [[r["measure"], r["result"], r["reference"], "%.2f" % r["ratio"], r["target"],
              "met" if r["met"] == "met" else "MISSED", r["spread"], r["load"].replace("load 1/5/15 min: ", "")]
             for r in rows]
    header = ["measure", "result", "reference", "ratio", "target", "met or missed", "spread", "load (1/5/15 min)"]
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h) for i, h in enumerate(header)]
    lines = ["  ".join(h.ljust(w) for h, w in zip(header, widths)),
             "  ".join("-" * w for w in widths)]
    lines += ["  ".join(c.ljust(w) for c, w in zip(row, widths)) for row in cells]
    markdown = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    markdown += ["| " + " | ".join(c.replace("|", "/") for c in row) + " |" for row in cells]
    return "\n".join(lines), "\n".join(markdown)


def plot(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "matplotlib is not installed (scripts/install-deps.sh installs python3-matplotlib): no plot"
    if not rows:
        return "no rows: no plot"
    height = max(3.0, 0.42 * len(rows) + 1.2)
    fig, ax = plt.subplots(figsize=(12, height))
    ys = list(range(len(rows)))[::-1]
    for y, r in zip(ys, rows):
        colour = "#2e7d32" if r["met"] == "met" else "#c62828"
        ax.barh(y, r["ratio"], color=colour, alpha=0.8, height=0.6)
        # The target as a vertical tick; the side that meets it is marked by an arrow.
        ax.plot([r["target_ratio"], r["target_ratio"]], [y - 0.4, y + 0.4], color="black", linewidth=2)
        arrow = "\u2192" if r["direction"] == ">=" else "\u2190"
        ax.text(r["target_ratio"], y + 0.42, arrow, ha="center", va="bottom", fontsize=8)
        ax.text(max(r["ratio"], r["target_ratio"]) * 1.03, y, "%.2f (%s %.2f)" % (r["ratio"], r["direction"],
                                                                               r["target_ratio"]),
                va="center", fontsize=8)
    ax.set_yticks(ys)
    ax.set_yticklabels([r["measure"] for r in rows], fontsize=8)
    ax.set_xscale("log")
    ax.set_xlabel("ratio to the reference (log scale); black tick: target, arrow: the side that meets it")
    ax.set_title("Benchmarks: each ratio against its target (green met, red missed)")
    ax.grid(axis="x", which="both", alpha=0.3)
    right = max(max(r["ratio"], r["target_ratio"]) for r in rows) * 2.2
    left = min(min(r["ratio"], r["target_ratio"]) for r in rows if r["ratio"] > 0) / 1.6
    ax.set_xlim(left, right)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return ""


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    summary, report_dir = argv[1], argv[2]
    load_log = argv[argv.index("--load-log") + 1] if "--load-log" in argv else None
    os.makedirs(report_dir, exist_ok=True)
    rows = read_rows(summary)
    text, markdown = table(rows)
    missed = sum(1 for r in rows if r["met"] != "met")
    print("\n######## summary: %d figures with a target, %d met, %d missed" % (len(rows), len(rows) - missed, missed))
    print(text)
    problem = plot(rows, os.path.join(report_dir, "ratios.png"))
    if problem:
        print(problem)
    with open(os.path.join(report_dir, "summary.md"), "w", encoding="utf-8") as f:
        f.write("# Benchmark summary\n\n")
        f.write("Each figure is the median of repeated, interleaved measurements against a reference measured in "
                "the same run; spread is (max - min) / median of the figure and of its reference. The load is the "
                "machine's when the figure was taken.\n\n")
        f.write(markdown + "\n")
        if load_log and os.path.exists(load_log):
            with open(load_log, encoding="utf-8") as log:
                f.write("\n## Load during the run\n\n```\n" + log.read() + "```\n")
        if not problem:
            f.write("\n![ratios against targets](ratios.png)\n")
    print("report: %s (summary.md, ratios.png)" % report_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
