"""The check names a BusyBox test script prints, read from its own calls.

A script reports each check through checks.sh's "check NAME ..." or "ok NAME", which print
"check NAME: ok". script_checks() reads the calls in the script's order; a "for" loop over
written-out words repeats its calls once per word, with $VAR, ${VAR%PAT}, ${VAR#PAT} (and %%,
##), assignments made from them and "IFS=C read A B <<EOF" of the loop's word worked out. A
name the script computes any other way (from a file, from the machine) comes back unresolved:
the scenario names it."""
import fnmatch
import re
CALL = re.compile(r'(?:^|[;&|{(]|\bthen\b|\bdo\b|\belse\b)\s*(?:check|ok)\s+("?)([^\s";|&]+)\1(?=[\s;]|$)')
FOR = re.compile(r'^\s*for\s+(\w+)\s+in\s+(.*?)\s*(?:;\s*do\b(.*))?$')
LOOP = re.compile(r'^\s*(?:while|until)\b.*\bdo\b')
DONE = re.compile(r'(?:^|;)\s*done\b')
ASSIGN = re.compile(r'^\s*(\w+)=(\S+)\s*$')
HEREDOC = re.compile(r"<<-?\s*(['\"]?)([A-Za-z_]\w*)\1")
READ = re.compile(r'^\s*IFS=(\S)\s+read\s+([\w ]+?)\s*<<\s*(\w+)\s*$')
REF = re.compile(r'\$\{(\w+)(?:(%%|%|##|#)([^}]*))?\}|\$(\w+)')


def logical_lines(path):
    text, lines = "", []
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.endswith("\\"):
                text += line[:-1] + " "
                continue
            lines.append(text + line)
            text = ""
    return lines


def parse_script(lines):
    """A tree: ("line", text), ("read", sep, names, source) or ("for", var, words, body)."""
    root, stack = [], []
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        body = stack[-1][-1] if stack else root
        if not line.strip() or line.strip().startswith("#"):
            continue
        m = FOR.match(line)
        if m:
            node = ["for", m.group(1), m.group(2).split(), []]
            body.append(node)
            stack.append(node)
            rest = m.group(3)
            if rest is None and i < len(lines) and lines[i].strip() == "do":
                i += 1
            if rest and DONE.search(rest):
                node[3].append(("line", rest))
                stack.pop()
            elif rest:
                node[3].append(("line", rest))
            continue
        m = READ.match(line)
        if m and i + 1 < len(lines) and lines[i + 1].strip() == m.group(3):
            body.append(("read", m.group(1), m.group(2).split(), lines[i].strip()))
            i += 2
            continue
        if LOOP.match(line):
            node = ["for", None, None, [("line", line)]]
            body.append(node)
            stack.append(node)
            if DONE.search(re.split(r"\bdo\b", line, 1)[1]):
                stack.pop()
            continue
        body.append(("line", line))
        if DONE.search(line) and stack:
            stack.pop()
        here = HEREDOC.search(line)
        if here:
            # A here-document's lines are data, not commands.
            while i < len(lines) and lines[i].strip() != here.group(2):
                i += 1
            i += 1
    return root


def trim(value, op, pattern):
    if op in ("#", "##"):
        cuts = range(len(value) + 1) if op == "#" else range(len(value), -1, -1)
        for n in cuts:
            if fnmatch.fnmatchcase(value[:n], pattern):
                return value[n:]
    else:
        cuts = range(len(value), -1, -1) if op == "%" else range(len(value) + 1)
        for n in cuts:
            if fnmatch.fnmatchcase(value[n:], pattern):
                return value[:n]
    return value


def expand(text, env):
    """TEXT with its references worked out, or None if one is not known."""
    unknown = []

    def one(m):
        name = m.group(1) or m.group(4)
        if name not in env:
            unknown.append(name)
            return ""
        return trim(env[name], m.group(2), m.group(3)) if m.group(2) else env[name]
    value = REF.sub(one, text)
    return None if unknown else value


def walk(nodes, env, out):
    for node in nodes:
        if node[0] == "for":
            _, var, words, body = node
            known = var is not None and all(expand(w, env) is not None and not any(c in w for c in "*?[`")
                                             for w in words)
            if not known:
                walk(body, {k: v for k, v in env.items() if k != var}, out)
                continue
            for w in words:
                walk(body, dict(env, **{var: expand(w, env)}), out)
        elif node[0] == "read":
            _, sep, names, source = node
            value = expand(source, env)
            fields = value.split(sep) if value is not None else []
            for n, name in enumerate(names):
                if value is None:
                    env.pop(name, None)
                else:
                    env[name] = fields[n] if n < len(names) - 1 else sep.join(fields[n:])
        else:
            text = node[1]
            m = ASSIGN.match(text)
            if m:
                value = expand(m.group(2), env)
                if value is None:
                    env.pop(m.group(1), None)
                else:
                    env[m.group(1)] = value
            for c in CALL.finditer(text):
                name = expand(c.group(2), env)
                out.append((c.group(2), name))


def script_checks(path):
    """(as written, worked out or None) for each check call of the script, in order."""
    out = []
    walk(parse_script(logical_lines(path)), {}, out)
    return out
