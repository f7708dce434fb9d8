"""The gateway's own password policy check: the rules it announces in a password challenge
("ZAVRID_PASSWORD_POLICY" / "SDK_PASSWORD_POLICY") applied to a new password whenever the
gateway sees that password in clear (sealed under the session key, or named by the scenario).

Rule keys are matched without regard to case and applied in the order in which the policy
object lists them; the first failing rule decides. Returns None when the password passes, else
the policy's "msg" (or a description of the rule that failed).
"""

import json


def _count(pw):
    lower = sum(1 for c in pw if "a" <= c <= "z")
    upper = sum(1 for c in pw if "A" <= c <= "Z")
    digits = sum(1 for c in pw if "0" <= c <= "9")
    return {"len": len(pw.encode("utf-8")), "lc": lower, "uc": upper, "dg": digits,
            "sc": len(pw.encode("utf-8")) - lower - upper - digits}


def _int(v):
    if isinstance(v, bool):
        return None
    if isinstance(v, int):
        return v
    try:
        return int(str(v))
    except ValueError:
        return None


def _runs_longer_than(pw, limit):
    run = 1
    for a, b in zip(pw, pw[1:]):
        run = run + 1 if a.lower() == b.lower() else 1
        if run > limit:
            return True
    return False


def _sequence(pw, step):
    return len(pw) >= 2 and all(ord(b) - ord(a) == step for a, b in zip(pw, pw[1:]))


def violation(policy, password, user_id=None):
    if isinstance(policy, str):
        try:
            policy = json.loads(policy)
        except ValueError:
            return "password policy is not JSON"
    if not isinstance(policy, dict):
        return None
    n = _count(password)
    msg = policy.get("msg") or None
    for key, value in policy.items():
        k = key.lower()
        failed = None
        iv = _int(value)
        if k == "maxl" and iv is not None and iv > 0 and iv < n["len"]:
            failed = "longer than %d" % iv
        elif k == "minl" and iv is not None and iv > 0 and iv > n["len"]:
            failed = "shorter than %d" % iv
        elif k in ("minlc", "minuc", "mindg") and iv is not None:
            have = n[k[3:]]
            if (iv > 0 and have < iv) or (iv == -1 and have > 0):
                failed = "%s rule %d" % (key, iv)
        elif k == "minsc" and iv is not None and iv > 0 and n["sc"] < iv:
            failed = "fewer than %d special characters" % iv
        elif k == "charsnotallowed" and isinstance(value, list):
            banned = {str(e)[0] for e in value if str(e)}
            if any(c in banned for c in password):
                failed = "a character that is not allowed"
        elif k == "repetition" and iv is not None and iv > 0 and _runs_longer_than(password, iv):
            failed = "a run longer than %d" % iv
        elif k == "seqcheck" and isinstance(value, str):
            v = value.upper()
            if (v in ("ASC", "BOTH") and _sequence(password, 1)) or \
                    (v in ("DSC", "BOTH") and _sequence(password, -1)):
                failed = "a sequence"
        elif k == "useridcheck" and str(value).lower() == "true" and user_id:
            if password.lower() == user_id.lower() or user_id in password:
                failed = "the user id"
        if failed:
            return msg or failed
    return None
