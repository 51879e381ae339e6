#!/usr/bin/env python3
"""Prints the speed targets as a table of measured ratio against target.

    bench_table.py <results.json> ...

Each argument is a Google Benchmark JSON file (--benchmark_out). Every row
pairs one of our benchmarks with its reference measured in the same run and
reads the median where repetitions were run. A ratio is how many times the
reference's time ours is faster ("2.0x" = ours takes half the time); a row
passes when the ratio reaches its target. Rows whose benchmarks were not run are shown as
"not run". Exits 1 when any row that was run misses its target, so a script
can stop on it.
"""

import json
import sys

# (what is measured, our benchmark, the reference, target ratio).  A target
# compares times: reference time / our time >= target.
ROWS = [
    ("JSON 4 MB objects vs RapidJSON", "BM_Json_Objects4MB_Ours", "BM_Json_Objects4MB_RapidJson", 0.6),
    ("JSON 4 MB objects vs nlohmann", "BM_Json_Objects4MB_Ours", "BM_Json_Objects4MB_Nlohmann", 2.5),
    ("JSON 12 MB mixed vs RapidJSON", "BM_Json_Mixed12MB_Ours", "BM_Json_Mixed12MB_RapidJson", 0.6),
    ("JSON 12 MB mixed vs nlohmann", "BM_Json_Mixed12MB_Ours", "BM_Json_Mixed12MB_Nlohmann", 2.5),
    ("JSON 10 MB numeric vs RapidJSON", "BM_Json_Numeric10MB_Ours", "BM_Json_Numeric10MB_RapidJson", 0.6),
    ("JSON 10 MB numeric vs nlohmann", "BM_Json_Numeric10MB_Ours", "BM_Json_Numeric10MB_Nlohmann", 2.5),
    ("JSON 20 MB deep vs RapidJSON", "BM_Json_Deep20MB_Ours", "BM_Json_Deep20MB_RapidJson", 0.6),
    ("JSON 20 MB deep vs nlohmann", "BM_Json_Deep20MB_Ours", "BM_Json_Deep20MB_Nlohmann", 2.5),
    # Tree memory: the resident bytes a parsed tree takes per input byte.
    # Less is better, so the ratio reads RapidJSON's bytes / ours, and 0.5
    # means ours takes at most twice RapidJSON's.
    ("JSON 4 MB objects tree memory vs RapidJSON", "BM_Json_Objects4MB_Ours", "BM_Json_Objects4MB_RapidJson", 0.5,
     "tree_bytes_per_byte"),
    ("JSON 12 MB mixed tree memory vs RapidJSON", "BM_Json_Mixed12MB_Ours", "BM_Json_Mixed12MB_RapidJson", 0.5,
     "tree_bytes_per_byte"),
    ("JSON 10 MB numeric tree memory vs RapidJSON", "BM_Json_Numeric10MB_Ours", "BM_Json_Numeric10MB_RapidJson", 0.5,
     "tree_bytes_per_byte"),
    ("JSON 20 MB deep tree memory vs RapidJSON", "BM_Json_Deep20MB_Ours", "BM_Json_Deep20MB_RapidJson", 0.5,
     "tree_bytes_per_byte"),
    ("XML 6 MB nested vs pugixml", "BM_Xml_Nested6MB_Ours", "BM_Xml_Nested6MB_Pugixml", 0.5),
    ("XML 8 MB deep vs pugixml", "BM_Xml_Deep8MB_Ours", "BM_Xml_Deep8MB_Pugixml", 0.5),
    ("XML write 6 MB nested formatted vs pugixml", "BM_XmlWrite_Nested6MBFormatted_Ours",
     "BM_XmlWrite_Nested6MBFormatted_Pugixml", 0.5),
    ("XML write 6 MB nested raw vs pugixml", "BM_XmlWrite_Nested6MBRaw_Ours", "BM_XmlWrite_Nested6MBRaw_Pugixml", 0.5),
    ("XML write 8 MB deep raw vs pugixml", "BM_XmlWrite_Deep8MBRaw_Ours", "BM_XmlWrite_Deep8MBRaw_Pugixml", 0.5),
    ("regex literal vs std::regex", "BM_Regex_Literal_Ours", "BM_Regex_Literal_StdRegex", 1.0),
    ("regex ipv4:port vs std::regex", "BM_Regex_Ipv4Port_Ours", "BM_Regex_Ipv4Port_StdRegex", 1.0),
    ("regex alternation vs std::regex", "BM_Regex_Alternation_Ours", "BM_Regex_Alternation_StdRegex", 1.0),
    ("regex e-mail vs std::regex", "BM_Regex_Email_Ours", "BM_Regex_Email_StdRegex", 1.0),
    # Per timer: 10,000 timers may cost at most twice what 10 cost.
    ("10,000 timers per timer vs 10", "BM_Timers_Ours/10000", "BM_Timers_Ours/10", 0.5, "per_timer"),
    ("buffered copy, 8-byte items vs memcpy", "BM_Copy_BufferedStream/item:8", "BM_Copy_Memcpy/item:8", 0.5),
    ("buffered copy, 256-byte items vs memcpy", "BM_Copy_BufferedStream/item:256", "BM_Copy_Memcpy/item:256", 0.5),
    ("buffered copy, 64 KiB items vs memcpy", "BM_Copy_BufferedStream/item:65536", "BM_Copy_Memcpy/item:65536", 0.5),
    # A line to the log file may take at most 1.2 times the same line
    # written by hand.
    ("log line to a file vs snprintf+fwrite+fflush", "BM_Log_LineToFile_Ours", "BM_Log_LineToFile_SnprintfFwrite",
     1 / 1.2),
    # Each 1 KiB chunk makes the two virtual calls the stream interface
    # fixes: about 65 instructions against the two copies' 282, a ceiling
    # near 282 / 347 = 0.81, so the target is 0.7.  For context, the
    # stream benchmark's own output (above the table) has
    # BM_Chunk_MemcpyThroughCall: the two copies with one such call.
    ("1 KiB chunks through the memory pipe vs 2 memcpys", "BM_Chunk_MemIoStream/chunk:1024",
     "BM_Chunk_MemcpyTwice/chunk:1024", 0.7),
    ("1 KiB chunks, buffered output vs 2 memcpys", "BM_Chunk_BufferedOutStream/chunk:1024",
     "BM_Chunk_MemcpyTwice/chunk:1024", 0.7),
    ("1080p equal-format copy vs pixman", "BM_Pixel_CopyEqual_Ours", "BM_Pixel_CopyEqual_Pixman", 0.5),
    ("initial page repaint at scale 2 vs bare pango/cairo", "BM_Repaint_InitialPage_Ours",
     "BM_Repaint_InitialPage_PangoCairo", 0.8),
    # Ours makes the view, converts, copies and measures the whole
    # mebibyte (its paragraphs found, a sample laid out) before it draws
    # its first screen; the bare view draws 14 paragraphs and nothing
    # more.  Measured: 158 ms against 0.60 ms (0.004), under 0.3 s as the
    # box's showing must be; the target keeps it there.
    ("1 MiB of output, first screen shown vs bare pango/cairo", "BM_LongText_FirstScreen_Ours",
     "BM_LongText_FirstScreen_PangoCairo", 0.002),
    ("1080p argb8888 OVER vs pixman", "BM_Pixel_Over_Ours", "BM_Pixel_Over_Pixman", 0.2),
    ("1080p rgb888 to rgb565 vs pixman", "BM_Pixel_To565_Ours", "BM_Pixel_To565_Pixman", 0.2),
    ("1080p rgb565 to rgb888 vs pixman", "BM_Pixel_From565_Ours", "BM_Pixel_From565_Pixman", 0.2),
    ("1080p rgb888 to bgr888 vs pixman", "BM_Pixel_SwapRB_Ours", "BM_Pixel_SwapRB_Pixman", 0.2),
    ("4096x4096 PNG decode vs libpng", "BM_Png_Decode4096_Ours", "BM_Png_Decode4096_Libpng", 0.8),
    ("4096x4096 argb scaled to 25% vs pixman", "BM_Scale_Quarter4096_Ours", "BM_Scale_Quarter4096_Pixman", 1.0),
    # bench/setup_start.py: from exec until the wizard's initial page is
    # shown (headless), at most ten times a C hello world's start.
    ("start to the wizard's page vs C hello world", "BM_Start_WizardShown_Ours", "BM_Start_WizardShown_CHelloWorld",
     0.1),
    # bench/x_paint.py, on a real X display (Xvfb), each program timed by
    # the benchmark's own X client to the Damage notification after which
    # the screen showed the frame: from exec to the initial page, against a
    # bare xcb, pango and cairo program putting one frame of the page's
    # texts; from a button press to its pressed look, against that program's
    # repaint of a button of the same size.
    ("start to the initial page on X vs bare xcb+pango", "BM_XPaint_StartToPage_Ours", "BM_XPaint_StartToPage_Bare",
     0.4),
    ("button press to its pressed look on X vs bare xcb+cairo", "BM_XPaint_PressToPressed_Ours",
     "BM_XPaint_PressToPressed_Bare", 0.8),
    # From Shift-Tab on the settings page's first control until the ring
    # shows around its last, against the bare program drawing the two
    # rings' areas again and putting them.
    ("focus from the first control to the last on X vs bare xcb+cairo", "BM_XPaint_FocusFirstToLast_Ours",
     "BM_XPaint_FocusFirstToLast_Bare", 0.5),
    # From the click on the error page's output button until its box shows
    # its first frame: over 16 MB of the installer's output (its last
    # mebibyte, laid out as it shows) against the same box over one line.
    # Measured: 34 to 63 ms against 3.9 to 4.9 ms (0.08 to 0.12), pinned to
    # one core beside other builds (load 30); a layout of the whole
    # mebibyte before the first frame took seconds.
    ("installer's 16 MB output shown in its box vs one line, on X", "BM_XPaint_OutputBoxShown_Ours",
     "BM_XPaint_OutputBoxShown_OneLine", 0.04),
    # One settings request of 1, 4 and 16 MiB arriving in the pieces a
    # socket lets through, every field read by the named-message channel's
    # reader, against the same bytes read straight from the socket (the
    # reader thread's CPU time).  Read once, not again with each piece, its
    # time per byte at 16 MiB stays within twice that at 1 MiB (measured:
    # 0.96 to 1.10), and it stays within five times the raw read at every
    # size (measured: 0.29 to 0.39; the reader copies each field out, as
    # the helper does).  Read again with each piece, it took tens of
    # seconds for 9 MiB.
    ("1 MiB request read by the channel vs raw socket read", "BM_Ipc_LargeRequest_Ours/MiB:1",
     "BM_Ipc_LargeRequest_RawSocket/MiB:1", 0.2),
    ("4 MiB request read by the channel vs raw socket read", "BM_Ipc_LargeRequest_Ours/MiB:4",
     "BM_Ipc_LargeRequest_RawSocket/MiB:4", 0.2),
    ("16 MiB request read by the channel vs raw socket read", "BM_Ipc_LargeRequest_Ours/MiB:16",
     "BM_Ipc_LargeRequest_RawSocket/MiB:16", 0.2),
    ("channel request per byte, 16 MiB vs 1 MiB", "BM_Ipc_LargeRequest_Ours/MiB:16", "BM_Ipc_LargeRequest_Ours/MiB:1",
     0.5, "per_byte"),
    # One settings request answered by the admin helper (bench/SettingsBench.cpp):
    # the settings file read and rewritten once per request keeps the time
    # per name at 65,535 names within twice that at 1,024.  Rewritten once
    # per name, 65,535 names took 21 minutes.
    ("settings request per name, 65,535 names vs 1,024", "BM_Settings_Request_Ours/names:65535",
     "BM_Settings_Request_Ours/names:1024", 0.5, "per_setting"),
    # CPU time of one handshake over the system store (a CA bundle of the
    # machine's roots) against a bare client with its CA chain parsed once.
    ("TLS handshake, system store vs bare mbedtls", "BM_Tls_Handshake_Ours", "BM_Tls_Handshake_MbedTls", 0.8),
]


def load(paths):
    """Maps each benchmark's run name to its median (or only) entry."""
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    found[name] = b
            else:
                found.setdefault(name, b)
    return found


def value(entry, counter):
    """The entry's time in nanoseconds, or the named counter."""
    if counter:
        return float(entry[counter])
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
    return float(entry["cpu_time"]) * scale


def main(paths):
    results = load(paths)
    width = max(len(r[0]) for r in ROWS)
    print(f"{'row':<{width}}  {'ratio':>8}  {'target':>7}  verdict")
    missed = False
    for row in ROWS:
        label, ours, ref, target = row[:4]
        counter = row[4] if len(row) > 4 else None
        if ours not in results or ref not in results:
            print(f"{label:<{width}}  {'-':>8}  {target:>6.2f}x  not run")
            continue
        ratio = value(results[ref], counter) / value(results[ours], counter)
        ok = ratio >= target
        missed |= not ok
        print(f"{label:<{width}}  {ratio:>7.2f}x  {target:>6.2f}x  {'met' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
