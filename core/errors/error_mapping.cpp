// From a packed error word to the public short code. The rules are tried in a fixed order and the
// first that matches wins; the per-API rules come last, each with its own default.
#include "core/errors/core_error.h"

#include <initializer_list>

namespace {

// The four parts of a packed error word after coreGetErrorInfo has split it. The masks there bound
// them: layer 0 to 7, api 0 to 127, op 0 to 255, error 0 to 8191.
struct Fields {
  uint32_t layer;
  uint32_t api;
  uint32_t op;
  uint32_t error;
};

bool in(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (v == x) return true;
  return false;
}

// Both ends belong to the range, so between(e, 620, 627) covers eight errors.
bool between(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Failures of the network runtime (500 to 651) that did not come from the gateway.
int map_network(const Fields& f) {
  const uint32_t e = f.error;
  // Single errors come before the ranges further down. 512 also lies within 501 to 549, so testing
  // the ranges first would turn its 63 into 55.
  if (e == 512) return 63;
  if (e == 556) return 56;
  if (e == 566) return 180;
  // The same three errors mean different things depending on the step that failed, so the
  // operation decides: 569 gives 6 with op 24, 12 with op 4 and 56 with any other op.
  if (in(e, {569, 570, 619})) {
    if (f.op == 24) return 6;   // connecting through the proxy
    if (f.op == 4) return 12;   // connecting to the gateway
    return 56;
  }
  if (e == 571) return 57;
  if (e == 572) return 209;
  if (e == 611) return 62;
  if (e == 613) return 64;
  if (between(e, 620, 627)) return 53;
  if (between(e, 628, 633)) return 54;
  // Numbers between the listed ranges go to the default below: 640 gives 55, while 500, 560 and
  // 635 give 58.
  if (between(e, 501, 549) || between(e, 637, 650)) return 55;
  return 58;
}

// Statuses the gateway returned (layer 3).
int map_server(const Fields& f) {
  const uint32_t e = f.error;
  // These first four statuses are tested ahead of the API rules, so they keep their meaning for
  // every API; 451 gives 148 even for CORE_API_FORGOT_LOGIN_ID.
  if (e == 451) return 148;
  if (e == 1071) return 162;
  // The API decides between two codes here: 8004 gives 11 while initializing and 143 for
  // everything else.
  if (e == 8004) return f.api == CORE_API_INITIALIZE ? 11 : 143;
  if (e == 8031) return 161;
  // This API returns here for whatever status is left, so nothing below applies to it. Any status
  // but 4036 becomes 0.
  if (f.api == CORE_API_FORGOT_LOGIN_ID) return e == 4036 ? 177 : 0;
  if (f.api == CORE_API_ADD_ALTERNATE_LOGIN_ID) {
    if (e == 4021) return 129;
    if (e == 4029) return 142;
    if (e == 4035) return 178;
    return 210;
  }
  // Stands before the 452 and 813 tests, so those statuses also become 115 for APIs 63 to 68: 452
  // gives 115 for API 65, but 149 for API 1.
  if (between(f.api, 63, 68)) return 115;
  if (e == 452) return 149;
  if (e == 813) return 415;
  return 163;
}

// Needs the error number alone. Besides its own APIs in map_by_api, it serves APIs 59 to 61 when
// their operation is 13 or 141. An error outside the list gives 420.
int map_sim_binding(uint32_t e) {
  if (e == 434) return 426;
  if (e == 435) return 416;
  if (e == 824) return 423;
  if (in(e, {828, 836})) return 424;
  if (e == 829) return 421;
  if (e == 830) return 422;
  if (e == 837) return 425;
  if (e == 839) return 428;
  return 420;
}

// Entry-check failures shared by the simple getters: invalid arguments, expired, not initialised.
int map_basic(uint32_t e, int dflt) {
  // The three shared errors win over dflt, which is the calling API's own code: error 31 gives 5
  // for API 12 and API 13 alike, while an unlisted error gives 28 and 27.
  if (e == 27) return 4;
  if (e == 31) return 5;
  if (e == 49) return 1;
  return dflt;
}

// The rules shared by APIs 14 to 17, each passing its own default. Error 27 counts as an argument
// error just for operations 0 and 31; with API 14 and operation 52 it falls through to the default
// 35.
int map_crypto(const Fields& f, int dflt) {
  const uint32_t e = f.error;
  if (e == 49) return 1;
  if (e == 27 && (f.op == 0 || f.op == 31)) return 4;
  if (e == 87) return 16;
  return dflt;
}

// Single errors are tested before the operation, so error 421 with op 58 gives 183 and not 181.
// API 101 in map_by_api has it the other way round, so the two lists cannot be merged as they
// stand.
int map_idv(const Fields& f) {
  const uint32_t e = f.error;
  if (in(e, {27, 387, 474})) return 157;
  if (e == 31) return 5;
  if (e == 48) return 1;
  if (e == 61) return 166;
  if (in(e, {62, 140})) return 154;
  if (in(e, {374, 375, 376, 392})) return 192;
  if (e == 421) return 183;
  if (e == 424) return 191;
  if (e == 475) return 182;
  if (e == 489) return 214;
  if (e == 495) return 211;
  if (e == 496) return 212;
  if (e == 497) return 170;
  // The operation matters only for errors that no rule above has claimed; an unlisted error gives
  // 181 with op 58, 62 or 77 and 2 with other operations.
  if (in(f.op, {58, 62, 77}) || in(e, {26, 131, 133})) return 181;
  return 2;
}

// The last stage: coreGetErrorInfo has already answered gateway statuses, network errors 500 to
// 651 and a few single numbers, so a rule added here for one of those would have no effect. An
// error number has meaning only together with its API: 402 gives 108 for API 63 and 158 for API
// 77. Within a case the first match returns, so the order of the tests counts.
int map_by_api(const Fields& f) {
  const uint32_t e = f.error;
  const uint32_t op = f.op;
  switch (f.api) {
    case 1:
      if (e == 11) return 61;
      if (e == 28) return 74;
      if (e == 29) return 7;
      if (e == 30) return 8;
      if (e == 32) return 9;
      if (in(e, {33, 37})) return 10;
      if (e == 36) return 4;
      if (e == 85) return 16;
      if (e == 304) return 11;
      if (e == 372) return 103;
      return 23;
    case 2:
    case 3:
      if (e == 71) return 34;
      // APIs 2 and 3 differ only in this default, 26 against 24.
      return map_basic(e, f.api == 2 ? 26 : 24);
    case 4:
      if (e == 27) return 4;
      if (e == 28) return 74;
      if (e == 29) return 7;
      if (in(e, {46, 183, 184})) return 3;
      if (e == 55) return 13;
      if (e == 69) return 17;
      if (e == 70) return 33;
      if (e == 372) return 103;
      return 25;
    case 5:
      // Error 69 needs operation 0 to become 17. With another operation it matches nothing below
      // and ends as 32.
      if (e == 69 && op == 0) return 17;
      if (e == 49) return 1;
      if (e == 65 && op == 0) return 4;
      if (e == 31) return 5;
      return 32;
    case 6:
      if (e == 69 && op == 0) return 17;
      if (e == 49) return 1;
      // Accepts two more argument errors than API 5, which knows only 65 here.
      if (in(e, {65, 66, 67}) && op == 0) return 4;
      if (e == 31) return 5;
      return 32;
    case 7:
      if (e == 31) return 5;
      if (e == 49) return 1;
      if (e == 65) return 4;
      return 32;
    case 8:
      if (e == 69 && op == 0) return 17;
      if (e == 49) return 1;
      if (e == 31) return 5;
      return 33;
    case 9:
    case 11:
      if (e == 49) return 1;
      if (e == 31) return 5;
      return f.api == 9 ? 33 : 34;
    case 10:
      // Both 69 and 72 lead to 17 here, where API 8 takes 69 alone.
      if (in(e, {69, 72}) && op == 0) return 17;
      if (e == 49) return 1;
      if (e == 31) return 5;
      return 34;
    case 12:
      return map_basic(e, 28);
    case 13:
      return map_basic(e, 27);
    case 14:
      return map_crypto(f, 35);
    case 15:
      return map_crypto(f, 36);
    case 16:
      // The pair of error 218 and op 52 has to be taken out before map_crypto, which would give it
      // the default 37. API 17 does the same with 219.
      if (e == 218 && op == 52) return 14;
      return map_crypto(f, 37);
    case 17:
      if (e == 219 && op == 52) return 15;
      return map_crypto(f, 38);
    case 18:
      return e == 426 ? 216 : 130;
    case 23:
    case 106:
    case 107:
    case 108:
      return map_sim_binding(e);
    case 24:
      return e == 27 ? 4 : 18;
    case 25:
      return e == 27 ? 4 : 19;
    case 26:
      return e == 27 ? 4 : 20;
    case 27:
      return 21;
    case 29:
      if (e == 31) return 5;
      if (e == 49) return 1;
      // APIs 29, 30 and 31 each have an argument error of their own: 127, 128 and 129. Error 128
      // under API 29 therefore gives the default 30, not 4.
      if (e == 127) return 4;
      return 30;
    case 30:
      if (e == 31) return 5;
      if (e == 49) return 1;
      if (e == 128) return 4;
      return 29;
    case 31:
      if (e == 31) return 5;
      if (e == 49) return 1;
      if (e == 129) return 4;
      return 31;
    case 32:
    case 104:
      return 418;
    case 34:
      if (in(e, {27, 63, 138, 245, 250, 251, 253})) return 4;
      if (in(e, {48, 61})) return 1;
      // Operation 100 overrides the errors below but not those above: with op 100, error 304 gives
      // 59 instead of 65, while error 27 still gives 4.
      if (op == 100 || in(e, {385, 800})) return 59;
      if (e == 304) return 65;
      if (e == 77) return 69;
      return 40;
    case 35:
      if (in(e, {27, 63, 138, 245, 250, 251, 253})) return 4;
      if (in(e, {48, 61})) return 1;
      if (in(e, {382, 414})) return 118;
      if (e == 383) return 123;
      return 41;
    case 36:
      if (in(e, {27, 246, 247, 250, 251})) return 4;
      if (in(e, {48, 61})) return 1;
      return 42;
    case 37:
    case 38:
      if (in(e, {27, 250, 251})) return 4;
      if (in(e, {48, 61})) return 1;
      return f.api == 37 ? 44 : 43;
    case 40:
      if (in(e, {27, 250, 251})) return 4;
      if (in(e, {48, 61})) return 1;
      if (e == 64) return 117;
      return 45;
    case 42:
      if (e == 27) return 402;
      if (in(e, {48, 61})) return 1;
      if (e == 483) return 170;
      return 46;
    case 44:
      if (in(e, {48, 61})) return 1;
      // For this API the argument code is the default, so any error other than 48 and 61 lands
      // here.
      return 4;
    case 45:
    case 48:
      if (e == 27) return 4;
      if (in(e, {48, 61})) return 1;
      return f.api == 45 ? 48 : 50;
    case 46:
      if (e == 27) return 4;
      if (in(e, {48, 61})) return 1;
      if (e == 812) return 414;
      return 49;
    case 49:
      if (e == 27) return 4;
      if (in(e, {48, 61})) return 1;
      // Errors 3042 to 3048 lie outside the ranges that coreGetErrorInfo settles beforehand, so
      // they do arrive here when the layer is not the gateway's.
      if (e == 299 || between(e, 3042, 3048)) return 60;
      if (in(e, {374, 375, 376, 392})) return 139;
      if (e == 421) return 102;
      if (e == 424) return 138;
      if (e == 489) return 205;
      if (e == 490) return 206;
      if (e == 491) return 207;
      return 51;
    case 50:
      if (e == 27) return 4;
      if (e == 48) return 1;
      // Kept apart from 48 for this API; the cases just above give 1 for both.
      if (e == 61) return 67;
      return 68;
    case 51:
    case 52:
    case 53:
      if (in(e, {50, 51, 69})) return 17;
      if (in(e, {48, 61})) return 1;
      if (e == 27) return 4;
      if (e == 290) return 194;
      if (e == 291) return 193;
      if (e == 364) return 195;
      return 52;
    case 59:
    case 60:
    case 61:
      // Has to come first, because the list below would answer differently: error 434 gives 426
      // with op 13, but 2 with an operation that stays in this case.
      if (op == 13 || op == 141) return map_sim_binding(e);
      if (e == 373) return 71;
      if (e == 374) return 99;
      if (e == 375) return 100;
      if (e == 376) return 101;
      if (e == 377) return 116;
      if (in(e, {378, 432, 476, 478, 484, 485, 486, 492})) return 119;
      if (in(e, {379, 387})) return 120;
      if (e == 380) return 121;
      if (e == 381) return 122;
      if (in(e, {384, 392})) return 102;
      if (e == 388) return 124;
      if (in(e, {389, 390})) return 125;
      if (e == 391) return 126;
      if (e == 416) return 128;
      if (e == 427) return 141;
      if (in(e, {428, 429})) return 140;
      if (e == 810) return 412;
      return 2;
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
      // Covers failures met on this side for APIs 63 to 68. Statuses from the gateway for the same
      // APIs are answered in map_server.
      if (e == 394) return 1;
      if (e == 395) return 4;
      if (e == 396) return 104;
      if (in(e, {397, 398})) return 105;
      if (e == 399) return 106;
      if (e == 400) return 107;
      if (in(e, {401, 402, 403})) return 108;
      if (in(e, {404, 405})) return 109;
      if (e == 406) return 110;
      if (e == 408) return 111;
      if (e == 409) return 112;
      // Errors 410 and 411 share the codes 99 and 100 with errors 374 and 375 of APIs 59 to 61.
      if (e == 410) return 99;
      if (e == 411) return 100;
      if (e == 413) return 114;
      if (e == 415) return 127;
      if (e == 425) return 215;
      if (e == 430) return 115;
      if (e == 431) return 219;
      if (e == 497) return 170;
      return 113;
    case 75:
      if (e == 27) return 4;
      if (e == 48) return 1;
      if (e == 125) return 147;
      if (e == 419) return 120;
      if (e == 427) return 141;
      if (in(e, {428, 429})) return 140;
      if (e == 479) return 167;
      return 2;
    case 77:
    case 78:
      if (e == 27) return 157;
      if (in(e, {29, 48, 62, 450, 468, 469})) return 154;
      if (e == 61) return 152;
      if (e == 389) return 159;
      if (in(e, {402, 470})) return 158;
      if (e == 427) return 141;
      if (in(e, {428, 429})) return 140;
      if (in(e, {453, 454, 455, 461})) return 151;
      if (in(e, {462, 466, 467})) return 155;
      if (e == 463) return 156;
      if (e == 464) return 150;
      if (e == 465) return 153;
      if (e == 489) return 214;
      if (in(e, {497, 809})) return 170;
      return 2;
    case 82:
      if (e == 48) return 1;
      if (e == 61) return 166;
      if (e == 472) return 164;
      if (e == 473) return 165;
      return 2;
    case 84:
    case 86:
    case 87:
    case 92:
    case 94:
    case 97:
      return map_idv(f);
    case 88:
      if (e == 27) return 4;
      if (e == 48) return 1;
      if (e == 125) return 147;
      // This API reaches 166 through error 195; error 61, which gives 166 for API 82, ends as 2
      // here.
      if (e == 195) return 166;
      if (e == 479) return 171;
      return 2;
    case 91:
      return e == 820 ? 417 : 419;
    case 101:
      if (e == 48) return 1;
      // Tested before the errors below, so the operation wins: error 421 gives 181 with op 58 and
      // 183 with op 0. Only error 48 comes ahead of it.
      if (in(op, {58, 62, 77})) return 181;
      if (in(e, {26, 131, 133})) return 181;
      if (e == 27) return 4;
      if (e == 31) return 5;
      if (e == 61) return 166;
      if (in(e, {374, 375, 376, 392})) return 192;
      if (e == 421) return 183;
      if (e == 424) return 191;
      if (e == 436) return 213;
      if (e == 489) return 214;
      return 2;
    default:
      return 2;
  }
}

}  // namespace

// Splits the word from the top: three bits of layer, seven of api, eight of op, thirteen of error.
// For example 371196325 is layer 1, api 49, op 0, error 421; no general rule claims 421, so
// map_by_api gives 102.
int coreGetErrorInfo(int long_error) {
  const uint32_t w = static_cast<uint32_t>(long_error);
  // Zero stays zero. A negative argument becomes a large unsigned number and is unpacked like any
  // other word, with its sign bit masked away: -1 yields api 127, which has no case, and so 2.
  if (w < 500) return static_cast<int>(w);  // already a short code

  Fields f{(w >> 28) & 0x7u, (w >> 21) & 0x7Fu, (w >> 13) & 0xFFu, w & 0x1FFFu};
  const bool server = f.layer == CORE_ERR_LAYER_SERVER;

  // Gateway statuses must skip this rule because they use the same numbers: 512 gives 63 from the
  // runtime, but for API 1 it gives 163 when the gateway sent it.
  if (!server && between(f.error, 500, 651)) return map_network(f);
  // Stands before the gateway branch so that both numbers give 66 whatever the layer.
  if (f.error == 313 || f.error == 7065) return 66;
  if (server) return map_server(f);
  // From here on the layer is not the gateway's. These general rules apply to every API and
  // override its own list.
  if (between(f.error, 1001, 1100)) return 146;
  if (f.error == 482) return f.api == CORE_API_UPDATE_NOTIFICATION ? 169 : 168;
  if (f.error == 806) return 403;
  if (f.error == 807) return 404;
  if (f.error == 808) return 405;
  if (f.error == 840) return 429;
  return map_by_api(f);
}
