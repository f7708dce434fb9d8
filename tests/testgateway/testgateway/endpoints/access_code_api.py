"""The access-code web service of the gateway host ("/WSH/rest/generateOTP.htm"): plain HTTP
beside the gateway protocol (the gateway's plain port), a POST with an empty body naming the
user in the header "userId". The reply carries its outcome in the header "status-code" ("0" on
success) and the code as a text body.

The scenario's "access_code" scripts the reply: "status_code" (the header's text; null leaves
the header out), "code" (a fixed code instead of six random digits), "body" (a text sent
instead of the code).
"""

import random

from ..http import Response
from ..registry import endpoint


@endpoint("/WSH/rest/generateOTP.htm")
async def generate_access_code(ctx):
    r = ctx.request
    if not ctx.conn.record.get("plain"):
        ctx.problem("the access-code service asked through a gateway channel")
    if r.method.upper() != "POST":
        ctx.problem("access-code request with method %s" % r.method)
    if r.body or r.header("Content-Length") != "0":
        ctx.problem("access-code request without an empty body and Content-Length 0")
    if r.header("Content-Type") != "application/octet-stream":
        ctx.problem("access-code request with Content-Type %r" % r.header("Content-Type"))
    user_id = r.header("userId")
    if not user_id:
        ctx.problem("access-code request without userId")
    cfg = ctx.config.section("access_code")
    code = cfg.get("code") or "%06d" % random.SystemRandom().randrange(10 ** 6)
    user = ctx.gateway.directory.find(user_id) if user_id else None
    if user is not None:
        user.issue_code("access_code", code)
    status = cfg.get("status_code")     # null in the scenario deletes it: no header
    ctx.record["access_code"] = {"user_id": user_id, "known_user": user is not None,
                                 "code": code, "status_code": status}
    body = cfg.get("body")
    resp = Response(200, (code if body is None else body).encode("latin-1"), None)
    resp.omit.add("content-type")
    resp.extra_headers.append(("content-type", "text/plain"))
    if status is not None:
        resp.extra_headers.append(("status-code", str(status)))
    return resp
