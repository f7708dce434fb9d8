"""The challenge engine's paths: the submission path the gateway names in "uri" (answers,
reset requests, the hand-back of an upgraded credential), "/getZavrid.htm" (the upgraded
credential), "/updateCredentials.htm" (updatable challenges and the update) and
"/postLoginAuthentication.htm" (post-login checks and device-authenticator registration).

The submission path, "/createUserSession.htm" and "/activateAndCreateUserSession.htm" tell a
challenge submission (an echo of a reply: "chlng" or "login_txn") from a user-session request
by the body, so whichever of them a reply names as "uri", both kinds of request land right.
"""

from .. import credentials
from ..registry import endpoint, fallback
from .session_api import check_standard, live_user_session, create_user_session, live_session


def is_echo(body):
    return isinstance(body, dict) and ("chlng" in body or "login_txn" in body)


async def submission(ctx):
    check_standard(ctx)
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    if s.kind != "app":
        ctx.problem("challenge answers on a %s session" % s.kind)
        s = s.app
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("submission body is not a JSON object")
        return ctx.ok({"status_code": ctx.gateway.login.status("invalid_request"),
                       "message": "Bad request"})
    doc = await ctx.gateway.login.submit(ctx, s, body)
    ctx.record["login"] = {"stage": s.login.stage if s.login else None,
                           "status_code": doc.get("status_code")}
    return ctx.ok(doc)


@fallback
def login_uri(gateway, path):
    """The submission path of the scenario, whatever it is called."""
    uri = gateway.login.uri()
    if not uri.startswith("/"):
        uri = "/" + uri
    return challenge_path if path == uri else None


@endpoint("/checkChallenges.htm")
async def challenge_path(ctx):
    body = ctx.request.json_body()
    if body is not None and not is_echo(body) and "sdk_logs" in body:
        # A last reply that kept this path as its "uri": the user-session request.
        return await create_user_session(ctx)
    return await submission(ctx)


@endpoint("/getZavrid.htm")
async def get_zavrid(ctx):
    check_standard(ctx)
    s = live_session(ctx)
    if s is None:
        return ctx.session_gone()
    if s.kind != "app":
        ctx.problem("upgraded credential asked on a %s session" % s.kind)
        s = s.app
    body = ctx.request.json_body()
    if body is None:
        ctx.problem("upgrade request body is not a JSON object")
        body = {}
    return ctx.ok(ctx.gateway.login.get_zavrid(ctx, s, body))


@endpoint("/updateCredentials.htm")
async def update_credentials(ctx):
    check_standard(ctx)
    s, user = live_user_session(ctx)
    if s is None:
        return ctx.session_gone()
    engine = ctx.gateway.login
    body = ctx.request.json_body()
    if user is None or body is None:
        if body is None:
            ctx.problem("update body is not a JSON object")
        return ctx.ok({"status_code": engine.status("invalid_request"), "message": "Bad request"})
    if body.get("get_all_challenges") is True:
        if ctx.request.header("DEVICE-DETAILS") is None:
            ctx.problem("get-all-challenges request without DEVICE-DETAILS")
        return ctx.ok(credentials.get_all_challenges(engine, ctx, s, user, body))
    return ctx.ok(credentials.update_credentials(engine, ctx, s, user, body))


@endpoint("/postLoginAuthentication.htm")
async def post_login_authentication(ctx):
    check_standard(ctx)
    s, user = live_user_session(ctx)
    if s is None:
        return ctx.session_gone()
    engine = ctx.gateway.login
    body = ctx.request.json_body()
    if user is None or body is None:
        if body is None:
            ctx.problem("post-login body is not a JSON object")
        return ctx.ok({"status_code": engine.status("invalid_request"), "message": "Bad request"})
    ctx.record["use_case"] = body.get("use_case")
    if body.get("use_case") != "manageldaauth" and ctx.request.header("DEVICE-DETAILS") is None:
        ctx.problem("post-login request without DEVICE-DETAILS")
    if body.get("verify_chlng_request") is True:
        # Which challenges a use case asks, not a check of an answer.
        from .postlogin_api import post_login_challenges
        return ctx.ok(post_login_challenges(ctx, s, user, body))
    reply = credentials.postlogin(engine, ctx, s, user, body)
    # What the operations that follow a check (a notification answer) may look back on.
    check = {"use_case": body.get("use_case"), "reason": body.get("reason"),
             "status_code": reply.get("status_code"), "result": reply.get("result")}
    s.facts.setdefault("post_login_checks", []).append(check)
    ctx.record["post_login"] = check
    return ctx.ok(reply)
