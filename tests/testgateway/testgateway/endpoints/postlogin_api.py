"""Requests a logged-in client sends beside the challenge engine: the post-login challenges
of a use case (a "verify_chlng_request" on "/postLoginAuthentication.htm") and the user's
device list ("/getDeviceDetails.htm", "/updateDeviceDetails.htm").

The device list is the devices on which the user completed a login at this gateway (their
names from the device-name challenge or a rename) and the user's "other_devices" of the
scenario, under "Permanent"; the scenario's "device_management" adds "Temporary" entries, a
cooling period and the letter case of the device UUIDs it hands out.
"""

import time

from .. import challenges as ch
from .. import checks
from .. import timestamps
from ..registry import endpoint

CHALLENGE_MEMBERS = ["user_id", "use_case", "verify_chlng_request", "timestamp", "version"]
DEVICE_MEMBERS = ["user_id", "timestamp", "version", "device_details"]
ENTRY_MEMBERS = ["devName", "createdTs", "devUUID", "lastAccessedTs", "appUuid", "status"]


# ---- post-login challenges ---------------------------------------------------------------

def post_login_challenges(ctx, session, user, body):
    """The challenges a use case asks of a logged-in user: the scenario's
    post_login_challenges by use case ("*" for any other), a list of steps as in a flow's
    batch (default: the password)."""
    engine = ctx.gateway.login
    checks.members(ctx, body, CHALLENGE_MEMBERS, "post-login challenge request",
                   required=CHALLENGE_MEMBERS)
    checks.timestamp(ctx, body, "post-login challenge request", utc=False)
    if not body.get("use_case"):
        ctx.problem("post-login challenge request without a use case")
    if body.get("user_id") and not checks.names_user(user, body["user_id"]):
        ctx.problem("post-login challenge request for %r, not the session's user"
                    % body["user_id"])
    table = ctx.config.section("post_login_challenges")
    use_case = body.get("use_case")
    steps = table.get(use_case, table.get("*", ["pass"]))
    cfg = engine.cfg
    batch = [ch.issue(ch.parse_step(st, engine.kinds()), i + 1, user, cfg)
             for i, st in enumerate(steps)]
    attempts = int(cfg.get("attempts", 3))
    ctx.record["post_login_challenges"] = [c.name for c in batch]
    return {"version": cfg.get("gateway_version", "25.10.03"),
            "status_code": engine.status("ok"), "message": "Success", "use_case": use_case,
            "user_id": session.user_id, "primary_user_Id": user.primary_user_id,
            "chlng": [c.element(user.attempts_left(c.kind, attempts)) for c in batch],
            "is_update_challenge": any(c.set for c in batch),
            "is_ad_user": bool(user.get("is_ad_user"))}


# ---- the device list ---------------------------------------------------------------------

def _uuid_text(ctx, did):
    """A device UUID in the letter case the scenario hands them out in."""
    case = ctx.config.section("device_management").get("uuid_case")
    return did.upper() if case == "upper" else did.lower() if case == "lower" else did


def _device_list(ctx, user):
    devices = ctx.gateway.state.devices
    names = user.doc.setdefault("device_names", {})
    permanent = []
    for did in sorted(user.devices):
        dev = devices.get(did, {})
        permanent.append({"devName": names.get(did) or user.get("device_name") or "Device",
                          "createdTs": timestamps.device(dev.get("created_ms", 0)),
                          "devUUID": _uuid_text(ctx, did),
                          "lastAccessedTs": timestamps.device(dev.get("last_access_ms",
                                                                      dev.get("created_ms", 0))),
                          "appUuid": dev.get("agent_uuid", ""),
                          "status": "Active"})
    for other in user.get("other_devices") or []:
        entry = {"devName": "Device", "createdTs": 0, "lastAccessedTs": 0, "appUuid": "",
                 "status": "Active"}
        entry.update(other)
        for k in ("createdTs", "lastAccessedTs"):
            entry[k] = timestamps.device(entry[k])
        entry["devUUID"] = _uuid_text(ctx, entry.get("devUUID", ""))
        permanent.append(entry)
    temporary = [dict(t, **{k: timestamps.device(t[k]) for k in ("createdTs", "lastAccessedTs")
                            if k in t})
                 for t in ctx.config.section("device_management").get("temporary") or []
                 if isinstance(t, dict)]
    return {"Permanent": permanent, "Temporary": temporary}


def _cooling(ctx):
    """The cooling period of device management, when the scenario sets one that has not
    ended: (end in milliseconds, message)."""
    cp = ctx.config.section("device_management").get("cooling_period") or {}
    end = cp.get("end_ms")
    if end is None and cp.get("seconds") is not None:
        end = int((time.time() + float(cp["seconds"])) * 1000)
        ctx.gateway.scenario.config.update(
            {"device_management": {"cooling_period": {"end_ms": end, "seconds": None}}})
    if end is None or end <= time.time() * 1000:
        return None
    return int(end), cp.get("message") or "Device management is in a cooling period until " \
        "__TIME__"


def _device_request(ctx):
    what = ctx.request.path.strip("/").split(".")[0]
    order = DEVICE_MEMBERS if "update" in what else DEVICE_MEMBERS[:3]
    s, user, body, refused = checks.user_request(ctx, ("DEVICE-DETAILS",), order, what,
                                                 required=order, utc=False)
    if refused is not None:
        return s, user, body, refused
    if body.get("user_id") and not checks.names_user(user, body["user_id"]):
        ctx.problem("device request for %r, not the session's user" % body["user_id"])
    return s, user, body, None


@endpoint("/getDeviceDetails.htm")
async def get_device_details(ctx):
    s, user, body, refused = _device_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    reply = {"status_code": engine.status("ok"), "message": "Success",
             "device_details": _device_list(ctx, user)}
    cooling = _cooling(ctx)
    if cooling is not None:
        reply["dev_mgmt_cooling_period_status_code"] = engine.status("cooling_period")
        reply["dev_mgmt_cooling_period_status_message"] = cooling[1]
        reply["devMgmtCoolingPeriodEndTs"] = cooling[0]
    return ctx.ok(reply)


def _find_device(user, did):
    """The user's device with that UUID in any letter case: ("login", id) for a device that
    logged in here, ("other", entry) for one of the scenario's other devices, else None."""
    if not isinstance(did, str) or not did:
        return None
    for d in user.devices:
        if d.lower() == did.lower():
            return "login", d
    for entry in user.get("other_devices") or []:
        if str(entry.get("devUUID", "")).lower() == did.lower():
            return "other", entry
    return None


@endpoint("/updateDeviceDetails.htm")
async def update_device_details(ctx):
    s, user, body, refused = _device_request(ctx)
    if refused is not None:
        return refused
    engine = ctx.gateway.login
    cooling = _cooling(ctx)
    if cooling is not None:
        ctx.problem("device update during the cooling period")
        return ctx.ok({"status_code": engine.status("cooling_period"), "message": cooling[1]})
    details = body.get("device_details")
    if not isinstance(details, dict) or "device_details" in details:
        ctx.problem("device_details is not the device list object")
        return ctx.ok({"status_code": engine.status("invalid_request"),
                       "message": "Bad device list"})
    names = user.doc.setdefault("device_names", {})
    changes = []
    for entry in details.get("Permanent") or []:
        if not isinstance(entry, dict):
            ctx.problem("a Permanent entry is not an object")
            continue
        checks.members(ctx, entry, ENTRY_MEMBERS, "a device entry")
        status = entry.get("status")
        found = _find_device(user, entry.get("devUUID"))
        if found is None:
            ctx.problem("device %r is not one of the user's devices" % entry.get("devUUID"))
            continue
        kind, dev = found
        did = dev if kind == "login" else dev.get("devUUID")
        if status == "Update":
            if kind == "login":
                names[did] = entry.get("devName") or names.get(did)
            else:
                dev["devName"] = entry.get("devName") or dev.get("devName")
            changes.append({"device": did, "renamed": entry.get("devName")})
        elif status == "Delete":
            if kind == "login":
                user.forget_device(did)
                names.pop(did, None)
            else:
                user.doc["other_devices"].remove(dev)
            changes.append({"device": did, "deleted": True})
        elif status is not None:
            ctx.problem("device status %r is neither Update nor Delete" % status)
    ctx.record["device_changes"] = changes
    return ctx.ok({"status_code": engine.status("ok"), "message": "Device details updated"})
