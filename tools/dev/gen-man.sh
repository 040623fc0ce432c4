#!/usr/bin/env bash
# Writes the man pages zads.1 and zads-host.1 from the programs' own --help
# text (and each zads command's), so that the pages say what the programs
# say, in the sections a man page has: NAME, SYNOPSIS, DESCRIPTION, COMMANDS
# (zads), OPTIONS, EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES, SEE ALSO.
# The help is read by its headings (Usage:, Options:, Commands:,
# Arguments:, Exit status, Environment); every other paragraph of it is
# description. FILES and EXAMPLES are written here.
# Usage: tools/dev/gen-man.sh [BUILD [OUT]]   (default build and dist/man)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-dist/man}
mkdir -p "$out"
# The date of the last commit, so that a page changes only with the sources.
date=$(git log -1 --format=%cs 2>/dev/null || date +%Y-%m-%d)
exec python3 - "$build" "$out" "$date" <<'PYTHON'
import re
import subprocess
import sys

build, out, date = sys.argv[1:4]


def run(*args):
    return subprocess.run([f"{build}/{args[0]}", *args[1:]], check=True, capture_output=True,
                          text=True).stdout


def esc(text):
    """Text as roff reads it: backslashes and leading control characters escaped."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text[:1] in (".", "'") else text


def opt(text):
    """An option or usage text in bold, its hyphens as minus signs."""
    return ".B " + esc(text).replace("-", "\\-")


def paragraphs(text):
    blocks, cur = [], []
    for line in text.rstrip("\n").split("\n"):
        if line.strip():
            cur.append(line.rstrip())
        elif cur:
            blocks.append(cur)
            cur = []
    if cur:
        blocks.append(cur)
    return blocks


def rows(lines):
    """The rows of a CLI11 table: (name, description), continuation lines joined."""
    result = []
    for line in lines:
        m = re.match(r"^  (\S(?:.*?\S)?)(?:\s{2,}(.*))?$", line)
        if m and not line.startswith("    "):
            result.append([m.group(1), m.group(2) or ""])
        elif result:
            result[-1][1] = (result[-1][1] + " " + line.strip()).strip()
    return result


def parse(text):
    """The help text by its headings."""
    h = {"description": [], "usage": [], "options": [], "commands": [], "arguments": [],
         "exit": [], "environment": None, "environment_intro": ""}
    for block in paragraphs(text):
        head = block[0]
        if any(l.startswith("Usage:") for l in block):
            for l in block:
                if l.startswith("Usage:"):
                    h["usage"].append(l[len("Usage:"):].strip())
                elif not re.match(r"^\S+ \d+\.\d+\.\d+$", l):  # the version line
                    h["description"].append([l])
        elif head == "Options:":
            h["options"] = rows(block[1:])
        elif head == "Commands:":
            h["commands"] = rows(block[1:])
        elif head == "Arguments:":
            h["arguments"] = rows(block[1:])
        elif head.startswith("Exit status"):
            h["exit"] = block
        elif head.startswith("Environment"):
            m = re.match(r"Environment(?: \((.*)\))?:$", head)
            h["environment_intro"] = m.group(1) if m and m.group(1) else ""
            h["environment"] = rows(block[1:])
        elif head.startswith("Options of every command"):
            continue
        else:
            h["description"].append(block)
    return h


def prose(block):
    """A paragraph: reflowed, or kept as it is when it is laid out in columns."""
    if any(l.startswith(" ") or re.search(r"\S:\s{2,}", l) for l in block):
        return [".PP", ".nf"] + [esc(l) for l in block] + [".fi"]
    return [".PP", esc(" ".join(l.strip() for l in block))]


def table(entries, bold_names=True):
    lines = []
    for name, text in entries:
        lines += [".TP", opt(name) if bold_names else esc(name), esc(text)]
    return lines


def page(name, summary, h, commands=None, files=(), examples=(), see_also=""):
    version = run(name, "--version").split()[-1]
    lines = [f'.TH {name.upper()} 1 "{date}" "{name} {version}" "User Commands"',
             ".SH NAME", f"{name} \\- {esc(summary)}", ".SH SYNOPSIS"]
    for usage in h["usage"]:
        lines += [opt(usage), ".br"]
    if commands:
        for c in commands:
            lines += [opt(c["usage"]), ".br"]
    lines += [".SH DESCRIPTION"]
    for block in h["description"]:
        lines += prose(block)
    if commands:
        lines += [".SH COMMANDS"]
        for c in commands:
            lines += [".TP", opt(c["usage"]), esc(c["summary"])]
            inner = c["arguments"] + c["options"]
            if inner:
                lines += [".RS"] + table(inner) + [".RE"]
    lines += [".SH OPTIONS"] + table(h["options"])
    exit_text = re.sub(r"^Exit status:\s*", "", " ".join(l.strip() for l in h["exit"]))
    lines += [".SH EXIT STATUS", esc(exit_text[:1].upper() + exit_text[1:])]
    if h["environment"]:
        lines += [".SH ENVIRONMENT"]
        if h["environment_intro"]:
            lines += [esc(h["environment_intro"][0].upper() + h["environment_intro"][1:] + ".")]
        lines += table(h["environment"])
    lines += [".SH FILES"] + table(files)
    lines += [".SH EXAMPLES"]
    for text, command in examples:
        lines += [".PP", esc(text), ".PP", ".RS", ".nf", esc(command), ".fi", ".RE"]
    lines += [".SH SEE ALSO", see_also]
    with open(f"{out}/{name}.1", "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# ---- zads
top = parse(run("zads", "--help"))
commands = []
for cname, csummary in top["commands"]:
    if cname == "help":
        continue
    c = parse(run("zads", cname, "--help"))
    commands.append({"name": cname, "summary": csummary, "usage": c["usage"][0],
                     "arguments": c["arguments"],
                     "options": [r for r in c["options"] if not r[0].startswith("-h,")]})
top["description"] = [top["description"][0],
                      ["Each command connects to the engine, sends its requests and prints what the "
                       "engine answered; the options of every command (OPTIONS below) may stand "
                       "before or after it, and `zads help CMD` shows a command's own help."]] + \
                     top["description"][1:]
page("zads", "command-line client of the zads ad server engine", top, commands,
     files=[("zadslog.log", "the engine's log in the host's drive C: folder, which zads log reads"),
            ("/usr/share/bash-completion/completions/zads",
             "the bash completion of the commands and options (dist/completion/zads.bash)")],
     examples=[("Whether the engine answers, and what it serves:", "zads status\nzads versions"),
               ("Upload an ad with a header that keeps its version across restarts, and fetch it back:",
                "zads put Spring spring.bin --version 3-1 --add-header\nzads get Spring -o spring.dat"),
               ("Elect, upload and give back the lock over one connection:",
                "printf 'elect\\nput Spring spring.dat --version 3-2\\nfinish-upload\\n' | zads batch"),
               ("Follow the log from its last 10 records, and read the catalogue as JSON:",
                "zads log --follow\nzads --json versions")],
     see_also=".BR zads-host (1)")

# ---- zads-host: its help names the folders of this machine; the page keeps the rule.
host_help = run("zads-host", "--help")
host_help = re.sub(r" \(now [^)]*\)\.", ".", host_help)
host_help = re.sub(r", that is \S*\.$", " (ZADS_DRIVE_C, or beside this program).", host_help, flags=re.M)
page("zads-host", "host process of the zads ad server engine", parse(host_help),
     files=[("ZormADSPath", "the store folder beside the program: the ads and the two update packages"),
            ("zadslog.log", "the engine's log, in the folder that stands for drive C:"),
            ("zads-host.service, zads-host.env",
             "the systemd unit and its environment file (dist/systemd)")],
     examples=[("Serve only the cafe's network, and restart the engine without stopping the host:",
                "ZADS_ALLOWED_CLIENTS=192.168.0.0/16 zads-host &\nkill -HUP $!")],
     see_also=".BR zads (1)")
print(f"gen-man: wrote {out}/zads.1 {out}/zads-host.1")
PYTHON
