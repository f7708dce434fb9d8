"""Scenarios: the gateway's settings for one test, scripted replies and handshake faults.

A scenario file is JSON. Its top-level settings deep-merge over scenarios/default.json; the
lists "replies" and "handshake_faults" hold rules that tests can also add at run time through
the control channel. See README.md for every field.
"""

import copy
import json
import re
import time
from pathlib import Path

DEFAULT_SCENARIO = Path(__file__).resolve().parents[1] / "scenarios" / "default.json"

RESPONSE_FIELDS = {"status", "reason", "return_code", "body", "body_b64", "body_patch",
                   "headers", "omit_headers", "content_length", "split", "split_delay_ms",
                   "delay_ms", "action", "close_after", "push_after", "use_handler",
                   "template", "end_session", "raw", "raw_b64", "reset_after", "after_bytes",
                   "after_bytes_b64"}
MATCH_FIELDS = {"path", "method", "header", "match_body", "skip", "times", "id",
                "session_kind"}
FAULT_KINDS = {"error", "wrong_m2", "m2_length", "time_skew", "bad_tag", "silence", "close",
               "noise", "split", "cipher_choice", "wrong_mac_e", "beta_plaintext", "tolerance",
               "delay"}
FAULT_STEPS = {"beta", "m2", "mac_e", "final", "session_answer", "any"}


class ScenarioError(ValueError):
    pass


def deep_merge(base, patch):
    """Merges patch into a copy of base; a None value in patch deletes the key."""
    out = copy.deepcopy(base)
    for k, v in patch.items():
        if v is None:
            out.pop(k, None)
        elif isinstance(v, dict) and isinstance(out.get(k), dict):
            out[k] = deep_merge(out[k], v)
        else:
            out[k] = copy.deepcopy(v)
    return out


def load_file(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


class Config:
    """The merged scenario settings (everything except the rule lists)."""

    def __init__(self, doc):
        self.doc = doc

    @property
    def server_name(self):
        return self.doc.get("server_name", "")

    def get(self, key, default=None):
        return self.doc.get(key, default)

    def section(self, *path):
        cur = self.doc
        for p in path:
            cur = cur.get(p, {}) if isinstance(cur, dict) else {}
        return copy.deepcopy(cur)

    def update(self, patch):
        self.doc = deep_merge(self.doc, patch)


class Rule:
    """One scripted reply or fault with its match counters."""

    def __init__(self, spec, index):
        self.spec = spec
        self.index = index
        self.id = spec.get("id", "rule-%d" % index)
        self.skip = int(spec.get("skip", 0))
        times = spec.get("times")
        self.times = None if times is None else int(times)
        self.seen = 0
        self.used = 0

    @property
    def exhausted(self):
        return self.times is not None and self.used >= self.times

    def offer(self):
        """Counts one match; True when this match is one the rule applies to."""
        if self.exhausted:
            return False
        self.seen += 1
        if self.seen <= self.skip:
            return False
        self.used += 1
        return True

    def describe(self):
        return {"id": self.id, "seen": self.seen, "used": self.used, "spec": self.spec}


def validate_reply(spec):
    unknown = set(spec) - RESPONSE_FIELDS - MATCH_FIELDS
    if unknown:
        raise ScenarioError("unknown reply fields: %s" % ", ".join(sorted(unknown)))
    if "path" not in spec:
        raise ScenarioError("a reply rule needs a path (or \"*\")")
    action = spec.get("action", "respond")
    if action not in ("respond", "close", "silence", "reset"):
        raise ScenarioError("unknown action %r" % action)


def validate_fault(spec):
    kind = spec.get("fault")
    if kind not in FAULT_KINDS:
        raise ScenarioError("unknown handshake fault %r" % kind)
    step = spec.get("at", "any")
    if step not in FAULT_STEPS:
        raise ScenarioError("unknown handshake step %r" % step)
    if spec.get("form", "any") not in ("any", "session", "sessionless"):
        raise ScenarioError("form must be session, sessionless or any")


class Scenario:
    def __init__(self, doc=None):
        base = load_file(DEFAULT_SCENARIO)
        doc = doc or {}
        replies = doc.get("replies", [])
        faults = doc.get("handshake_faults", [])
        settings = {k: v for k, v in doc.items() if k not in ("replies", "handshake_faults")}
        self.config = Config(deep_merge(base, settings))
        self.replies = []
        self.faults = []
        self._next = 0
        for r in replies:
            self.add_reply(r)
        for f in faults:
            self.add_fault(f)

    @classmethod
    def from_file(cls, path):
        return cls(load_file(path)) if path else cls()

    def _index(self):
        self._next += 1
        return self._next

    def add_reply(self, spec):
        validate_reply(spec)
        rule = Rule(spec, self._index())
        self.replies.append(rule)
        return rule

    def add_fault(self, spec):
        validate_fault(spec)
        rule = Rule(spec, self._index())
        self.faults.append(rule)
        return rule

    def clear(self, what="all"):
        if what in ("all", "replies"):
            self.replies = []
        if what in ("all", "faults"):
            self.faults = []

    def match_reply(self, request, session_kind):
        """The first rule that applies to this request, or None (rules match in order)."""
        for rule in self.replies:
            s = rule.spec
            if rule.exhausted:
                continue
            if s["path"] != "*" and s["path"] != request.path:
                continue
            if "method" in s and s["method"].upper() != request.method.upper():
                continue
            if "session_kind" in s and s["session_kind"] != session_kind:
                continue
            wanted = s.get("header", {})
            if any(request.header(n) != v for n, v in wanted.items()):
                continue
            if "match_body" in s and not _body_matches(request, s["match_body"]):
                continue
            if rule.offer():
                return rule
        return None

    def match_faults(self, form, key_uuid=""):
        out = []
        for rule in self.faults:
            s = rule.spec
            if rule.exhausted:
                continue
            if s.get("form", "any") not in ("any", form):
                continue
            if s.get("uuid") and s["uuid"].lower() != (key_uuid or "").lower():
                continue
            if rule.offer():
                out.append(rule.spec)
        return out


def _body_matches(request, wanted):
    """Whether the request's JSON body has every member of wanted with that value (texts
    compared ignoring letter case, as the client compares use cases and reasons)."""
    body = request.json_body()
    if body is None:
        return False
    for k, v in wanted.items():
        have = body.get(k)
        if isinstance(v, str) and isinstance(have, str):
            if v.lower() != have.lower():
                return False
        elif have != v:
            return False
    return True


_PLACEHOLDER = re.compile(r"\$\{([a-zA-Z_]+)(?::([^}]*))?\}")
_FREE_PORT = re.compile(r"\$\{free_port:([^}]+)\}")


def free_port_names(doc):
    """The names of every ${free_port:NAME} in the texts of a scenario document."""
    return sorted(set(_FREE_PORT.findall(json.dumps(doc))))


def expand(value, ctx):
    """Replaces ${name} and ${header:NAME} in every text of a body with request facts."""
    if isinstance(value, str):
        def sub(m):
            name, arg = m.group(1), m.group(2)
            if name == "header":
                v = ctx.request.header(arg or "")
                return v if v is not None else ""
            if name == "now_ms":
                return str(int(time.time() * 1000))
            v = ctx.template_values().get(name if arg is None else "%s:%s" % (name, arg))
            return m.group(0) if v is None else str(v)
        return _PLACEHOLDER.sub(sub, value)
    if isinstance(value, list):
        return [expand(v, ctx) for v in value]
    if isinstance(value, dict):
        return {k: expand(v, ctx) for k, v in value.items()}
    return value
